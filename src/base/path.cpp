#include "base/path.hpp"

#include <vector>

namespace vesk {

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> elements;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view element = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      elements.push_back(element);
    } else if (!elements.empty() && elements.back() != "..") {
      elements.pop_back();
    } else if (!rooted) {
      elements.push_back(element);
    }
  }
  std::string clean = rooted ? "/" : "";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) clean += '/';
    clean += elements[i];
  }
  return clean.empty() ? "." : clean;
}

std::string parentPath(std::string_view path) {
  const size_t lastSlash = path.rfind('/');
  if (lastSlash == std::string_view::npos) return ".";
  if (lastSlash == 0) return "/";
  return cleanPath(path.substr(0, lastSlash));
}

bool isTempName(std::string_view entry, std::string_view prefix) {
  if (entry.size() != prefix.size() + kTempSuffixLength || !entry.starts_with(prefix))
    return false;
  for (char c : entry.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return false;
  return true;
}

}  // namespace vesk
