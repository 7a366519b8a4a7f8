// Does nothing: its start-up time is the floor that vesk is measured against.
int main() { return 0; }
