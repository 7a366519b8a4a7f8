#include "cmd/config.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The settings file is JSON. The reader's templates are heavy to compile, so
// only this file and src/gitea/ (answers of the server) include them.
#include <nlohmann/json.hpp>

#include "base/json_write.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "platform/files.hpp"
#include "platform/home.hpp"

namespace vesk::cmd {
namespace {

using Json = nlohmann::json;

struct TextField {
  std::string_view key;
  std::string Config::*member;
};

// The file's keys in the order in which they are written.
constexpr std::array<TextField, 11> kTextFields{{
    {"url", &Config::URL},
    {"token", &Config::Token},
    {"username", &Config::Username},
    {"ssh_host", &Config::SSHHost},
    {"ssh_user", &Config::SSHUser},
    {"projects_dir", &Config::ProjectsDir},
    {"homelab_dir", &Config::HomelabDir},
    {"proxy_host", &Config::ProxyHost},
    {"caddy_conf_dir", &Config::CaddyConfDir},
    {"caddy_reload_cmd", &Config::CaddyReloadCmd},
    {"domain", &Config::Domain},
}};
constexpr std::string_view kPortKey = "port_range_start";

constexpr std::string_view kFileName = ".vesk.json";
// Far above any real settings file (a few hundred bytes), and small enough
// that a file grown by mistake cannot make reading it a burden.
constexpr size_t kMaxFileSize = size_t{1} << 20;

// ---- Writing ----

std::string encode(const Config& cfg) {
  std::string out = "{\n";
  for (const TextField& field : kTextFields) {
    out += "  \"";
    out += field.key;
    out += "\": ";
    appendJsonString(out, cfg.*field.member);
    out += ",\n";
  }
  out += "  \"";
  out += kPortKey;
  out += "\": " + std::to_string(cfg.PortStart) + "\n}";
  return out;
}

// ---- Reading ----

// Builds a Config straight from the reader's events. Keys arrive in file
// order, so of two spellings of one key the later wins, as for a repeated
// key; and a value of the wrong type is reported by its key's name.
class ConfigReader {
public:
  explicit ConfigReader(std::string_view text) : text_(text) {}

  // The record, or "where and what" when the text is not a settings object.
  // A syntax error wins over a wrong type: it is the more basic fault.
  Result<Config> result() {
    if (syntaxError_) return fail(*syntaxError_);
    if (typeError_) return fail(*typeError_);
    return std::move(cfg_);
  }

  bool null() { return value(nullptr); }
  bool boolean(bool) { return value("a boolean"); }
  bool number_integer(Json::number_integer_t n) {
    if (field_ == kPort && depth_ == 1) {
      field_ = kNone;
      cfg_.PortStart = n;
      return true;
    }
    return value("a number");
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    if (field_ != kPort || depth_ != 1) return value("a number");
    if (n <= static_cast<Json::number_unsigned_t>(INT64_MAX))
      return number_integer(static_cast<Json::number_integer_t>(n));
    return portFault(" does not fit in a 64-bit integer");
  }
  // Fractions, exponents and integers too long for 64 bits all arrive here.
  bool number_float(Json::number_float_t, const Json::string_t& literal) {
    if (field_ != kPort || depth_ != 1) return value("a number");
    if (literal.find_first_of(".eE") == std::string::npos)
      return portFault(" does not fit in a 64-bit integer");
    return portFault(" must be a whole number, without a fraction or exponent");
  }
  bool string(Json::string_t& s) {
    if (depth_ == 1 && field_ >= 0 && field_ < kPort) {
      cfg_.*kTextFields[static_cast<size_t>(field_)].member = std::move(s);
      field_ = kNone;
      return true;
    }
    return value("a string");
  }
  bool binary(Json::binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) {
    if (depth_ > 0) value("an object");
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    value("an array");
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(Json::string_t& key) {
    if (depth_ == 1) field_ = fieldOf(key);
    return true;
  }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& ex) {
    // The text last read is a piece of the file, which may be the token.
    syntaxError_ = where(position) + ": " + jsonFaultText(ex.id, ex.what(), lastToken);
    return false;
  }

private:
  static constexpr int kNone = -1;
  static constexpr int kPort = static_cast<int>(kTextFields.size());

  static std::string quoted(std::string_view key) { return "\"" + std::string(key) + "\""; }

  static int fieldOf(std::string_view key) {
    std::string lower = toLower(key);
    for (size_t i = 0; i < kTextFields.size(); ++i)
      if (lower == kTextFields[i].key) return static_cast<int>(i);
    return lower == kPortKey ? kPort : kNone;
  }

  // A value that is not of its field's type: the whole file when it is the
  // top level, a fault when it belongs to a field, nothing when it belongs
  // to an unknown key or lies deeper. `kind` is null for JSON null, which is
  // never a fault and leaves the field as it is.
  bool value(const char* kind) {
    if (depth_ == 0 && kind) {
      typeFault(std::string("the file must hold a JSON object, not ") + kind);
    } else if (depth_ == 1 && field_ != kNone && kind) {
      typeFault(quoted(field_ == kPort ? kPortKey
                                       : kTextFields[static_cast<size_t>(field_)].key) +
                (field_ == kPort ? " must be a whole number, not " : " must be a string, not ") +
                kind);
    }
    if (depth_ == 1) field_ = kNone;
    return true;
  }

  bool portFault(std::string_view what) {
    field_ = kNone;
    typeFault(quoted(kPortKey) + std::string(what));
    return true;
  }

  void typeFault(std::string message) {
    if (!typeError_) typeError_ = std::move(message);
  }

  std::string where(std::size_t position) const { return lineAndColumn(text_, position); }

  std::string_view text_;
  Config cfg_;
  int depth_ = 0;
  int field_ = kNone;
  std::optional<std::string> syntaxError_;
  std::optional<std::string> typeError_;
};

Result<Config> decode(std::string_view text) {
  ConfigReader reader(text);
  Json::sax_parse(text.data(), text.data() + text.size(), &reader, Json::input_format_t::json,
                  /*strict=*/true, /*ignore_comments=*/false);
  return reader.result();
}

}  // namespace

std::string orDefault(std::string_view value, std::string_view fallback) {
  return std::string(value.empty() ? fallback : value);
}

int64_t orDefault(int64_t value, int64_t fallback) { return value == 0 ? fallback : value; }

std::string configPath() {
  auto home = platform::homeDir();
  if (!home) return std::string(kFileName);
  return platform::joinPath(*home, kFileName);
}

Result<Config> loadConfig() {
  // Whatever stops the read (missing, unreadable, a folder, a pipe or a
  // device) means the same to the user: there is no usable settings file
  // yet. A file too large to be settings is one, but not a usable one.
  auto file = platform::readFile(configPath(), kMaxFileSize);
  if (!file) return fail("no config found \u2014 run 'vesk config' first");
  if (!file->whole) return fail("invalid config: the file is larger than 1 MiB");
  auto cfg = decode(file->text);
  if (!cfg) return fail("invalid config: " + cfg.error().message());
  if (cfg->URL.empty() || cfg->Token.empty() || cfg->Username.empty())
    return fail("incomplete config \u2014 run 'vesk config' to fill in missing fields");
  return cfg;
}

Result<void> saveConfig(const Config& cfg) {
  // The file holds the token: private to the user, whatever mode an older
  // copy had.
  return platform::writeFileAtomically(configPath(), encode(cfg), 0600);
}

std::string maskToken(std::string_view token) {
  // Four bytes of a token of eight or fewer would show half of it or more,
  // and all of one of four.
  if (token.size() <= 8) return "****";
  return std::string(token.substr(0, 4)) + "****";
}

}  // namespace vesk::cmd
