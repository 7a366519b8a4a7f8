#include "gitea/json.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

// The reader's templates are compiled here, in the error mapping
// (connection.cpp) and in the settings code; the records see nothing of them.
#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace vesk::gitea {
namespace {

using Json = nlohmann::json;

// What a value in the answer turned out to be.
enum class Found : unsigned char {
  null,
  boolean,
  integer,
  fraction,  // a number with a fraction or an exponent
  huge,      // a whole number outside the signed 64-bit range
  string,
  object,
  array,
};

const char* describe(Found found) {
  switch (found) {
    case Found::null: return "null";
    case Found::boolean: return "a boolean";
    case Found::integer:
    case Found::huge:
    case Found::fraction: return "a number";
    case Found::string: return "a string";
    case Found::object: return "an object";
    case Found::array: return "an array";
  }
  return "a value";
}

const char* describe(JsonKind kind) {
  switch (kind) {
    case JsonKind::text: return "a string";
    case JsonKind::boolean: return "a boolean";
    case JsonKind::integer: return "a whole number";
    case JsonKind::timestamp: return "an RFC 3339 date-time string";
    case JsonKind::object: return "an object";
  }
  return "a value";
}

// Builds records straight from the reader's events, without a document in
// memory, and keeps its own stack of open objects: nesting depth costs heap,
// never call stack, so no answer can overflow it.
//
// Events arrive in the order of the text, so of two keys that name the same
// field (a key repeated, or spelt twice in different case) the later wins,
// null included: every rule reads "this key's value", and "last" is the only
// reading in which the text alone decides.
class Decoder {
public:
  using Append = void* (*)(void*);

  Decoder(std::string_view text, const JsonRecord& keys, void* record, void* list,
          Append append, std::size_t maxElements)
      : text_(text),
        keys_(keys),
        record_(record),
        list_(list),
        append_(append),
        maxElements_(maxElements) {}

  Result<void> result() && {
    if (error_) return fail(std::move(*error_));
    return {};
  }

  bool null() { return value(Found::null); }
  bool boolean(bool b) {
    if (!value(Found::boolean)) return false;
    if (bool* slot = kept<bool>(field_)) *slot = b;
    return true;
  }
  bool number_integer(Json::number_integer_t n) {
    if (!value(Found::integer)) return false;
    if (auto* slot = kept<std::int64_t>(field_)) *slot = n;
    return true;
  }
  // The reader gives every non-negative whole number as unsigned.
  bool number_unsigned(Json::number_unsigned_t n) {
    constexpr auto kMax =
        static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max());
    if (n > kMax) return value(Found::huge);
    return number_integer(static_cast<Json::number_integer_t>(n));
  }
  // Fractions, exponents and whole numbers beyond 64 bits all arrive here;
  // only the literal tells them apart.
  bool number_float(Json::number_float_t, const Json::string_t& literal) {
    return value(literal.find_first_of(".eE") == std::string::npos ? Found::huge
                                                                   : Found::fraction);
  }
  bool string(Json::string_t& s) {
    if (!value(Found::string)) return false;
    if (field_ && field_->kind == JsonKind::timestamp && !isRfc3339DateTime(s))
      return fault(path(field_->key) + ": not an RFC 3339 date-time");
    if (auto* slot = kept<std::string>(field_)) *slot = std::move(s);
    return true;
  }
  bool binary(Json::binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) { return value(Found::object); }
  bool start_array(std::size_t) { return value(Found::array); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }
  bool key(Json::string_t& name) {
    field_ = nullptr;
    if (skipDepth_ > 0) return true;
    const std::string lower = toLower(name);
    const auto& fields = frames_.back().keys->fields;
    const auto it = std::find_if(fields.begin(), fields.end(),
                                 [&](const JsonField& f) { return f.key == lower; });
    known_ = it != fields.end() ? &*it : nullptr;
    return true;
  }
  bool parse_error(std::size_t position, const std::string& lastToken,
                   const nlohmann::detail::exception& ex) {
    error_ = "json: " + where(position) + ": " + jsonFaultText(ex.id, ex.what(), lastToken);
    return false;
  }

private:
  struct Frame {
    const JsonRecord* keys;  // null for the list itself
    void* record;            // where kept values go; null when only checked
    std::string name;        // the key or "[index]" that leads here
    std::size_t elements = 0;
  };

  // Every value but a key: decides where it goes, checks its type, opens a
  // frame for a container, and leaves in field_ the row a scalar belongs to
  // when it is kept or checked further.
  bool value(Found found) {
    field_ = nullptr;
    if (skipDepth_ > 0) {
      if (found == Found::object || found == Found::array) ++skipDepth_;
      return true;
    }
    const bool opens = found == Found::object || found == Found::array;

    if (frames_.empty()) {  // the whole answer
      const bool wantList = append_ != nullptr;
      if (found == Found::null) return true;
      if (found != (wantList ? Found::array : Found::object))
        return fault(std::string("expected ") + (wantList ? "an array" : "an object") +
                     ", found " + describe(found));
      frames_.push_back({wantList ? nullptr : &keys_, wantList ? list_ : record_, {}});
      return true;
    }

    Frame& top = frames_.back();
    if (top.keys == nullptr) {  // an element of the list
      if (top.elements == maxElements_) {  // past the last one wanted: not read
        if (opens) skipDepth_ = 1;
        return true;
      }
      std::string name = "[" + std::to_string(top.elements++) + "]";
      if (found == Found::null) {
        append_(list_);
        return true;
      }
      if (found != Found::object)
        return fault(path(name) + ": expected an object, found " + describe(found));
      void* element = append_(list_);
      frames_.push_back({&keys_, element, std::move(name)});
      return true;
    }

    const JsonField* field = std::exchange(known_, nullptr);
    if (field == nullptr) {  // a key the record does not know
      if (opens) skipDepth_ = 1;
      return true;
    }
    if (found == Found::null) {
      clear(*field);
      return true;
    }
    if (!fits(field->kind, found)) {
      if (field->kind == JsonKind::integer && found == Found::fraction)
        return fault(path(field->key) +
                     ": expected a whole number, found a number with a fraction or exponent");
      if (field->kind == JsonKind::integer && found == Found::huge)
        return fault(path(field->key) + ": number does not fit in a signed 64-bit integer");
      return fault(path(field->key) + ": expected " + describe(field->kind) + ", found " +
                   describe(found));
    }
    if (found == Found::object) {
      // Nested objects are checked, never kept.
      frames_.push_back({field->nested, nullptr, std::string(field->key)});
      return true;
    }
    field_ = field;
    return true;
  }

  static bool fits(JsonKind kind, Found found) {
    switch (kind) {
      case JsonKind::text:
      case JsonKind::timestamp: return found == Found::string;
      case JsonKind::boolean: return found == Found::boolean;
      case JsonKind::integer: return found == Found::integer;
      case JsonKind::object: return found == Found::object;
    }
    return false;
  }

  bool end() {
    field_ = nullptr;
    if (skipDepth_ > 0) {
      --skipDepth_;
    } else {
      frames_.pop_back();
    }
    return true;
  }

  // The member of the open record that `field`'s value goes into, or null
  // when the value is only checked.
  template <class T>
  T* kept(const JsonField* field) const {
    const Frame& top = frames_.back();
    if (field == nullptr || field->slot == nullptr || top.record == nullptr) return nullptr;
    return static_cast<T*>(field->slot(top.record));
  }

  void clear(const JsonField& field) {
    switch (field.kind) {
      case JsonKind::text:
      case JsonKind::timestamp:
        if (auto* slot = kept<std::string>(&field)) slot->clear();
        break;
      case JsonKind::boolean:
        if (auto* slot = kept<bool>(&field)) *slot = false;
        break;
      case JsonKind::integer:
        if (auto* slot = kept<std::int64_t>(&field)) *slot = 0;
        break;
      case JsonKind::object: break;
    }
  }

  // `"owner.id"`, `"[3].name"`: the keys from the top down to `last`. Past
  // a depth no real answer reaches, the middle is left out as "(...)", so
  // that a pathological answer cannot make the message as long as itself.
  std::string path(std::string_view last) const {
    constexpr std::size_t kEnds = 8;  // parts kept at each end
    std::vector<std::string_view> parts;
    for (const Frame& frame : frames_)
      if (!frame.name.empty()) parts.push_back(frame.name);
    if (!last.empty()) parts.push_back(last);
    if (parts.size() > 2 * kEnds + 1) {
      parts.erase(parts.begin() + kEnds, parts.end() - kEnds);
      parts.insert(parts.begin() + kEnds, "(...)");
    }
    std::string p;
    for (const std::string_view part : parts) {
      if (!p.empty() && part.front() != '[') p += '.';
      p += part;
    }
    return "\"" + p + "\"";
  }

  bool fault(std::string message) {
    error_ = "json: " + std::move(message);
    return false;
  }

  std::string where(std::size_t position) const { return lineAndColumn(text_, position); }

  std::string_view text_;
  const JsonRecord& keys_;
  void* record_;
  void* list_;
  Append append_;
  std::size_t maxElements_;

  std::vector<Frame> frames_;
  const JsonField* known_ = nullptr;  // the row of the key just read
  const JsonField* field_ = nullptr;  // the row of the scalar being read
  std::size_t skipDepth_ = 0;         // depth inside a value nobody reads
  std::optional<std::string> error_;
};

Result<void> run(Decoder& decoder, std::string_view text) {
  Json::sax_parse(text.begin(), text.end(), &decoder, Json::input_format_t::json,
                  /*strict=*/true, /*ignore_comments=*/false);
  return std::move(decoder).result();
}

bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Result<void> decodeJsonObject(std::string_view text, const JsonRecord& keys, void* record) {
  Decoder decoder(text, keys, record, nullptr, nullptr, 0);
  return run(decoder, text);
}

Result<void> decodeJsonArray(std::string_view text, const JsonRecord& keys, void* list,
                             void* (*append)(void* list), std::size_t maxElements) {
  Decoder decoder(text, keys, nullptr, list, append, maxElements);
  return run(decoder, text);
}

// A leap second (":60") is accepted at any time of day: the grammar allows
// it, and whether that second existed depends on tables no client should
// need to read a timestamp it never uses.
bool isRfc3339DateTime(std::string_view s) {
  //           0123456789012345678
  // shortest: YYYY-MM-DDTHH:MM:SSZ
  if (s.size() < 20) return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(s, 0, 4, year) || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  std::size_t pos = 19;
  if (s[pos] == '.') {
    const std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start || pos == s.size()) return false;
  }
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  int offsetHour = 0, offsetMinute = 0;
  return s.size() == pos + 6 && digits(s, pos + 1, 2, offsetHour) && s[pos + 3] == ':' &&
         digits(s, pos + 4, 2, offsetMinute) && offsetHour <= 23 && offsetMinute <= 59;
}

}  // namespace vesk::gitea
