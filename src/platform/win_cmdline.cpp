#include "platform/win_cmdline.hpp"

#include "base/unicode.hpp"

namespace vesk::platform {

std::string quoteWindowsArg(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
    return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them; then each one
    // must be doubled, and the quote itself escaped.
    if (c == '"') out.append(2 * backslashes + 1, '\\');
    else out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // The closing quote follows: the trailing run must not escape it.
  out.append(2 * backslashes, '\\');
  out += '"';
  return out;
}

std::string windowsCommandLine(std::string_view program, std::span<const std::string> args) {
  std::string line = quoteWindowsArg(program);
  for (const std::string& arg : args) {
    line += ' ';
    line += quoteWindowsArg(arg);
  }
  return line;
}

bool cmdWouldInterpret(std::string_view arg) {
  return arg.find_first_of("%!&|<>()^\"\r\n") != std::string_view::npos;
}

bool isBatchFile(std::string_view path) {
  const std::string lowered = toLower(path);
  return lowered.ends_with(".bat") || lowered.ends_with(".cmd");
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void appendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    DecodedRune decoded = decodeRune(text, i);
    appendUtf16(out, decoded.rune == kInvalidRune ? kReplacement : decoded.rune);
    i += decoded.length;
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
      appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u));
      ++i;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(out, kReplacement);  // half of a pair without the other half
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace vesk::platform
