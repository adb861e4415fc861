#pragma once
// The JSON value model of this program, its writer and its reader.
//
// Two kinds of object exist, because documents mix them. A `Map` is written
// with its keys in ascending byte order: tool documents, and the objects they
// describe by their keys. A `Record` is written with its fields in the order
// they were added: the declared order of record types such as a frame or a
// search hit. Objects read from text become Records. So the order and
// repetition of their members is kept for decoding.
//
// Writing follows one exact form:
// - `<`, `>`, `&`, U+2028 and U+2029 are escaped;
// - invalid UTF-8 is written as U+FFFD, one per bad byte;
// - integers are in plain decimal;
// - floats are in the shortest form that reads back, with an exponent only
//   below 1e-6 or from 1e21 up.
// Values are plain data: one thread at a time.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace json {

class Value;
using Array = std::vector<Value>;
using Map = std::map<std::string, Value>;
using Record = std::vector<std::pair<std::string, Value>>;

class Value {
 public:
  using Variant = std::variant<std::nullptr_t, bool, int64_t, double,
                               std::string, Array, Map, Record>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(long i) : v_(static_cast<int64_t>(i)) {}
  Value(long long i) : v_(static_cast<int64_t>(i)) {}
  Value(unsigned u) : v_(static_cast<int64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Map m) : v_(std::move(m)) {}
  Value(Record r) : v_(std::move(r)) {}

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T& as() const {
    return std::get<T>(v_);
  }
  template <typename T>
  T& as() {
    return std::get<T>(v_);
  }
  const Variant& variant() const { return v_; }

  friend bool operator==(const Value&, const Value&) = default;

 private:
  Variant v_;
};

// A list written as null when `items` is empty, as the tools' documents do
// for lists that found nothing.
Value listOrNull(Array items);

// One space of indent per level, one member or element per line, no newline
// at the end. Fails on values JSON can't hold (NaN, infinities).
base::Result<std::string> writeIndented(const Value& v);
// No white space at all.
base::Result<std::string> writeCompact(const Value& v);

// Appends `s` as a JSON string literal in the form above.
void appendQuoted(std::string& out, std::string_view s);

// Parses one JSON text. Empty text fails. Objects become Records. Nesting
// deeper than 1024 levels fails.
base::Result<Value> parse(std::string_view text);
// Checks one JSON text whole, at any depth, but keeps only its outer value and
// that value's members or elements. A container among them comes back empty,
// with its kind kept. For texts whose inner parts are read as raw text
// elsewhere (a relay frame's arguments).
base::Result<Value> parseOuter(std::string_view text);

// Decoding an object into fields, with the rules the agent's peers rely on.
// A member fills the field whose key it equals. Else it fills one whose key
// it equals ignoring ASCII letter case. Unknown members are ignored. Null
// leaves fields untouched, as the whole text or as a member's value. A value
// of the wrong kind is a failure, reported after the other members were
// decoded. The first failure is returned.
struct Field {
  std::string_view key;
  std::variant<std::string*, int64_t*, bool*, std::vector<std::string>*> target;
};
base::Status decodeFields(const Value& v, std::initializer_list<Field> fields);
// parse() then decodeFields().
base::Status decodeObject(std::string_view text,
                          std::initializer_list<Field> fields);

}  // namespace json
