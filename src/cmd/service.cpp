#include "cmd/service.hpp"

#include <charconv>
#include <optional>

#include "base/shell_quote.hpp"
#include "base/text.hpp"

namespace vesk::cmd {
namespace {

std::optional<int64_t> portNumber(std::string_view text) {
  int64_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 1 ||
      port > 65535)
    return std::nullopt;
  return port;
}

std::string_view unquoted(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

// "[ip:]host:container[/protocol]" → host; the address part may itself
// hold colons (IPv6 in brackets), so the host port is the second field
// from the right.
std::optional<int64_t> shortEntryHostPort(std::string_view entry) {
  entry = unquoted(trimAscii(entry));
  if (const size_t slash = entry.find('/'); slash != std::string_view::npos)
    entry = entry.substr(0, slash);
  const size_t last = entry.rfind(':');
  if (last == std::string_view::npos) return std::nullopt;  // container port only
  std::string_view host = entry.substr(0, last);
  if (const size_t before = host.rfind(':'); before != std::string_view::npos)
    host = host.substr(before + 1);
  return portNumber(host);
}

}  // namespace

std::string composeCommand(std::string_view serviceDir, std::string_view arguments) {
  // `docker compose version` fails where the plugin is missing, and only
  // then is the older program asked; asking it first would pick v1 on a
  // server that has both.
  const std::string args(arguments);
  return "cd " + shellQuote(serviceDir) +
         " && if docker compose version >/dev/null 2>&1; then docker compose " + args +
         "; else docker-compose " + args + "; fi";
}

std::string waitForHttpCommand(int64_t port, int64_t seconds) {
  const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
  // Only a status line proves that an HTTP server answered: while a
  // container starts, docker's proxy accepts connections on its port and
  // closes them at once.
  const std::string devTcp =
      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
      " && printf 'GET / HTTP/1.0\\r\\nHost: localhost\\r\\n\\r\\n' >&3"
      " && IFS= read -r -t 5 line <&3 && case $line in HTTP/*) exit 0;; esac; exit 1";
  // curl first: it says whether any answer came, whatever the status.
  // wget is what minimal systems carry instead; it ends with 8 for an
  // answer with an error status, which still proves the service is up.
  // bash's /dev/tcp needs no tool at all but is the crudest of the three.
  // Each try is limited too, so a service that accepts and never answers
  // cannot hold the loop past its deadline.
  return "end=$(( $(date +%s) + " + std::to_string(seconds) +
         " )); while :; do"
         " if command -v curl >/dev/null 2>&1; then"
         " curl -s -o /dev/null --max-time 5 " + address + " && exit 0;"
         " elif command -v wget >/dev/null 2>&1; then"
         " wget -q -O /dev/null -T 5 -t 1 " + address + "; case $? in 0|8) exit 0;; esac;"
         " elif command -v bash >/dev/null 2>&1; then"
         " bash -c " + shellQuote(devTcp) + " 2>/dev/null && exit 0;"
         " else echo '" + std::string(kNoHttpProbe) + "'; exit 3; fi;"
         " [ \"$(date +%s)\" -ge \"$end\" ] && exit 1; sleep 1; done";
}

std::vector<int64_t> publishedPorts(std::string_view composeFile) {
  std::vector<int64_t> ports;
  // Indentation of the `ports:` key whose entries are being read; none
  // while outside such a block.
  std::optional<size_t> portsIndent;
  while (!composeFile.empty()) {
    const size_t end = composeFile.find('\n');
    std::string_view line = composeFile.substr(0, end);
    composeFile.remove_prefix(end == std::string_view::npos ? composeFile.size() : end + 1);
    const std::string_view text = trimAscii(line);
    if (text.empty() || text.starts_with('#')) continue;
    const size_t indent = line.find_first_not_of(" \t");
    if (portsIndent && indent <= *portsIndent) portsIndent.reset();
    if (!portsIndent) {
      if (text == "ports:" || (text.starts_with("ports:") &&
                               trimAscii(text.substr(6)).starts_with('#')))
        portsIndent = indent;
      continue;
    }
    std::string_view item = text;
    if (item.starts_with('-')) item = trimAscii(item.substr(1));
    if (item.starts_with("published:")) {
      if (auto port = portNumber(unquoted(trimAscii(item.substr(10))))) ports.push_back(*port);
    } else if (text.starts_with('-') && item.find(':') != std::string_view::npos &&
               item.find(": ") == std::string_view::npos) {
      if (auto port = shortEntryHostPort(item)) ports.push_back(*port);
    }
  }
  return ports;
}

}  // namespace vesk::cmd
