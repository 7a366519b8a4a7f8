#include "cmd/root.hpp"

int main(int argc, char** argv) { return vesk::cmd::Execute(argc, argv); }
