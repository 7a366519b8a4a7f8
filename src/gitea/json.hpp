// Decoding the server's JSON answers into records.
//
// A record is described by a table of the keys it knows: each key's name,
// the kind of value it must hold and, for the keys whose values are kept,
// where in the record the value goes. One decoder walks any table, so a
// record with dozens of keys, nested objects and a copy of itself inside is
// a list of rows rather than code.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace vesk::gitea {

enum class JsonKind : unsigned char {
  text,
  boolean,
  integer,    // signed 64 bits; no fraction, no exponent
  timestamp,  // a string holding an RFC 3339 date-time; kept as text
  object,     // checked against a nested table
};

struct JsonRecord;

// One key that a record knows.
struct JsonField {
  std::string_view key;  // lower case; answers may spell it in any case
  JsonKind kind;
  const JsonRecord* nested = nullptr;  // for JsonKind::object: its keys
  // For a kept value: the address of its member inside a record. Text and
  // timestamps go into std::string, booleans into bool, integers into
  // std::int64_t. Null for keys whose values are only checked.
  void* (*slot)(void* record) = nullptr;
};

struct JsonRecord {
  std::span<const JsonField> fields;
};

namespace detail {

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

template <auto Member>
void* memberSlot(void* record) {
  using Record = typename MemberOf<decltype(Member)>::Record;
  return &(static_cast<Record*>(record)->*Member);
}

}  // namespace detail

// A row for a key whose value is kept in `Member`; the kind follows from the
// member's type.
template <auto Member>
constexpr JsonField keepField(std::string_view key) {
  using Type = typename detail::MemberOf<decltype(Member)>::Type;
  static_assert(std::is_same_v<Type, std::string> || std::is_same_v<Type, bool> ||
                    std::is_same_v<Type, std::int64_t>,
                "kept members are std::string, bool or std::int64_t");
  constexpr JsonKind kind = std::is_same_v<Type, std::string> ? JsonKind::text
                            : std::is_same_v<Type, bool>      ? JsonKind::boolean
                                                              : JsonKind::integer;
  return {key, kind, nullptr, &detail::memberSlot<Member>};
}

// The untyped decoders behind decodeJson and decodeJsonList. `record` must be
// an object of the type whose members the table's kept rows name; `append`
// adds an empty record to `list` and returns its address.
Result<void> decodeJsonObject(std::string_view text, const JsonRecord& keys, void* record);
Result<void> decodeJsonArray(std::string_view text, const JsonRecord& keys, void* list,
                             void* (*append)(void* list), std::size_t maxElements);

// `text` as one JSON object with the keys of `keys`, or JSON null for an
// empty record. Keys match without regard to letter case, unknown keys are
// ignored, null leaves a field empty. A value of the wrong type, an integer
// with a fraction or exponent or beyond 64 bits, or a timestamp that is not
// RFC 3339 fails, also under keys that are only checked; so does text that
// is not JSON. The message is one line starting "json: " that names the key
// path ("owner.created") or the line and column.
template <class Record>
Result<Record> decodeJson(std::string_view text, const JsonRecord& keys) {
  Record record{};
  TRY(decodeJsonObject(text, keys, &record));
  return record;
}

// `text` as a JSON array of such objects, in order; JSON null is the empty
// list, and so is a null element an empty record. Only the first
// `maxElements` elements are read: the rest must be JSON, nothing more, so
// that an answer longer than asked for costs no memory per element.
template <class Record>
Result<std::vector<Record>> decodeJsonList(
    std::string_view text, const JsonRecord& keys,
    std::size_t maxElements = std::numeric_limits<std::size_t>::max()) {
  std::vector<Record> list;
  TRY(decodeJsonArray(
      text, keys, &list,
      [](void* l) -> void* { return &static_cast<std::vector<Record>*>(l)->emplace_back(); },
      maxElements));
  return list;
}

// True for an RFC 3339 date-time: "YYYY-MM-DDTHH:MM:SS[.fraction]" and "Z"
// or "+HH:MM"/"-HH:MM", with real calendar dates; "T" and "Z" may be lower
// case.
bool isRfc3339DateTime(std::string_view text);

}  // namespace vesk::gitea
