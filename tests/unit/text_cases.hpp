// What the tests of text handling share: byte strings shown readably in
// failure messages, and a table row of an input and what it must become.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vesk {

// Failure messages show inputs as hex: the inputs are control characters
// and broken UTF-8, which would garble the test report.
inline std::string hexBytes(std::string_view s) {
  std::string out;
  for (const char c : s) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x ", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

struct TextCase {
  std::string_view input;
  std::string_view want;
};

}  // namespace vesk
