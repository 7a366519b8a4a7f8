#include "cmd/service.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/quote.hpp"
#include "base/shell_quote.hpp"
#include "base/text.hpp"
#include "cmd/root.hpp"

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

// Markers of the survey's answer. A compose file's lines come back behind
// "|", so that no line of a file can pass for a marker.
constexpr std::string_view kCountMark = "vesk:count ";
constexpr std::string_view kServiceMark = "vesk:service ";
constexpr std::string_view kListeningMark = "vesk:listening";

constexpr int64_t kMaxPort = 65535;

std::optional<int64_t> wholeNumber(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0)
    return std::nullopt;
  return value;
}

std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  for (;;) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) return out;
    line.remove_prefix(start);
    const size_t end = std::min(line.find_first_of(" \t"), line.size());
    out.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

// The port of one line that ss or the kernel gives for a listening socket:
// "LISTEN 0 4096 0.0.0.0:8080 0.0.0.0:*" (also "[::]:8080", "*:8080",
// "127.0.0.53%lo:53") from ss; "0: 00000000:1F90 00000000:0000 0A ..." from
// /proc/net/tcp and tcp6, whose state 0A is LISTEN and whose port is hex.
std::optional<int64_t> listeningPort(std::string_view line) {
  const std::vector<std::string_view> w = words(line);
  if (w.size() < 4) return std::nullopt;
  if (w[0] == "LISTEN") {
    const size_t colon = w[3].rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return portNumber(w[3].substr(colon + 1));
  }
  if (w[0].ends_with(':') && w[3] == "0A") {
    const size_t colon = w[1].rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view hex = w[1].substr(colon + 1);
    int64_t port = 0;
    auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), port, 16);
    if (hex.empty() || ec != std::errc() || end != hex.data() + hex.size() || port < 1 ||
        port > kMaxPort)
      return std::nullopt;
    return port;
  }
  return std::nullopt;
}

}  // namespace

std::string portSurveyCommand(std::string_view servicesDir) {
  const std::string dir = shellQuote(servicesDir);
  // `ss -H` is younger than some servers' ss; a failing ss falls back to
  // the kernel's tables. The last `true` keeps a missing tcp6 table (no
  // IPv6) from failing the whole answer.
  return "echo \"" + std::string(kCountMark) + "$(ls " + dir +
         "/ 2>/dev/null | wc -l)\"; for f in " + dir +
         "/*/docker-compose.yml; do [ -f \"$f\" ] || continue; d=${f%/*}; echo \"" +
         std::string(kServiceMark) +
         "${d##*/}\"; sed 's/^/|/' \"$f\" 2>/dev/null; echo; done; echo " +
         std::string(kListeningMark) +
         "; ss -Htln 2>/dev/null || cat /proc/net/tcp /proc/net/tcp6 2>/dev/null; true";
}

Result<PortSurvey> parsePortSurvey(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    lines.push_back(trimAscii(output.substr(0, end)));
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
  }
  // The count's line opens the answer; a banner before it could hold any
  // text, so the last such line is the one.
  size_t first = lines.size();
  for (size_t i = lines.size(); i-- > 0;) {
    if (lines[i].starts_with(kCountMark)) {
      first = i;
      break;
    }
  }
  if (first == lines.size()) {
    std::string_view last;
    for (std::string_view line : lines)
      if (!line.empty()) last = line;
    return fail("no count in the answer: " + quote(last));
  }
  const std::string_view counted = trimAscii(lines[first].substr(kCountMark.size()));
  const auto count = wholeNumber(counted);
  if (!count) return fail("no count in the answer: " + quote(counted));

  PortSurvey survey{.serviceCount = *count};
  enum class Section { none, service, listening } section = Section::none;
  std::string service;
  std::string composeFile;
  const auto takeComposeFile = [&] {
    if (section == Section::service)
      for (int64_t port : publishedPorts(composeFile)) survey.published.push_back({service, port});
    composeFile.clear();
  };
  for (size_t i = first + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.starts_with(kServiceMark)) {
      takeComposeFile();
      section = Section::service;
      service = line.substr(kServiceMark.size());
    } else if (line == kListeningMark) {
      takeComposeFile();
      section = Section::listening;
    } else if (section == Section::service && line.starts_with('|')) {
      composeFile.append(line.substr(1)).push_back('\n');
    } else if (section == Section::listening) {
      if (auto port = listeningPort(line)) survey.listening.push_back(*port);
    }
  }
  takeComposeFile();
  return survey;
}

Result<PortChoice> choosePort(int64_t base, const PortSurvey& survey) {
  const std::string server(kServerLabel);
  // The base is a port, so only the count can push the sum past the last
  // one, and comparing before adding cannot overflow.
  if (survey.serviceCount > kMaxPort - base)
    return fail("no port left for the service: \"port_range_start\" " + std::to_string(base) +
                " plus " + std::to_string(survey.serviceCount) + " services on " + server +
                " is more than 65535");
  PortChoice choice{.port = base + survey.serviceCount, .rulePort = base + survey.serviceCount};
  const auto publisher = [&survey](int64_t port) -> const PortSurvey::Published* {
    for (const PortSurvey::Published& p : survey.published)
      if (p.port == port) return &p;
    return nullptr;
  };
  const auto listened = [&survey](int64_t port) {
    return std::find(survey.listening.begin(), survey.listening.end(), port) !=
           survey.listening.end();
  };
  // A service that is down publishes its port without listening on it, and
  // a program outside compose listens without publishing: either takes it.
  while (choice.port <= kMaxPort && (publisher(choice.port) || listened(choice.port)))
    ++choice.port;
  if (choice.port > kMaxPort)
    return fail("no port left for the service: every port from " + std::to_string(choice.rulePort) +
                " to 65535 is taken on " + server);
  if (choice.port != choice.rulePort)
    if (const PortSurvey::Published* p = publisher(choice.rulePort)) choice.takenBy = p->service;
  return choice;
}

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
