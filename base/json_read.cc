#include <simdjson.h>

#include <optional>

#include "base/json.h"

namespace json {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

Value convert(element e) {
  switch (e.type()) {
    case element_type::ARRAY: {
      Array a;
      simdjson::dom::array items = e.get_array().value_unsafe();
      for (element item : items) a.push_back(convert(item));
      return a;
    }
    case element_type::OBJECT: {
      Record r;
      simdjson::dom::object members = e.get_object().value_unsafe();
      for (auto field : members)
        r.emplace_back(std::string(field.key), convert(field.value));
      return r;
    }
    case element_type::INT64: return Value(e.get_int64().value_unsafe());
    // Past int64: kept as a float, so integer fields refuse it.
    case element_type::UINT64:
      return Value(static_cast<double>(e.get_uint64().value_unsafe()));
    case element_type::DOUBLE: return Value(e.get_double().value_unsafe());
    case element_type::STRING:
      return Value(std::string(e.get_string().value_unsafe()));
    case element_type::BOOL: return Value(e.get_bool().value_unsafe());
    case element_type::NULL_VALUE: return Value(nullptr);
  }
  return Value(nullptr);
}

// Whether an integer's digits (no sign) lie past what the parser takes as an
// integer. That is int64 for negative numbers, uint64 for the others.
bool pastIntegerRange(std::string_view digits, bool negative) {
  std::string_view limit =
      negative ? "9223372036854775808" : "18446744073709551615";
  if (digits.size() != limit.size()) return digits.size() > limit.size();
  return digits > limit;
}

// The text with ".0" after every integer too large for 64 bits. Then the
// parser reads it as the float it is in JSON's number model. Such integers
// are valid JSON, and a peer may well send one. nullopt when there is none.
// Strings are passed over whole.
std::optional<std::string> widenLargeIntegers(std::string_view text) {
  std::string out;
  bool changed = false;
  size_t copied = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    size_t start = i + (c == '-' ? 1 : 0);
    size_t end = start;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    bool integer = end == text.size() ||
                   (text[end] != '.' && text[end] != 'e' && text[end] != 'E');
    if (integer &&
        pastIntegerRange(text.substr(start, end - start), c == '-')) {
      out.append(text.substr(copied, end - copied));
      out += ".0";
      copied = end;
      changed = true;
    }
    // The rest of a number with a fraction or an exponent.
    while (end < text.size() &&
           std::string_view("0123456789.eE+-").find(text[end]) !=
               std::string_view::npos)
      ++end;
    i = end;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

const char* kindName(const Value& v) {
  if (v.isNull()) return "null";
  if (v.is<bool>()) return "bool";
  if (v.is<int64_t>() || v.is<double>()) return "number";
  if (v.is<std::string>()) return "string";
  if (v.is<Array>()) return "array";
  return "object";
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x != y && std::tolower(x) != std::tolower(y)) return false;
  }
  return true;
}

base::Error typeError(const Value& v, std::string_view want,
                      std::string_view key) {
  return base::Error::invalid("cannot decode " + std::string(kindName(v)) +
                              " into field \"" + std::string(key) +
                              "\" of type " + std::string(want));
}

// Sets one field from a non-null value.
base::Status assign(const Field& f, const Value& v) {
  struct Visitor {
    const Value& v;
    std::string_view key;
    base::Status operator()(std::string* s) const {
      if (!v.is<std::string>()) return typeError(v, "string", key);
      *s = v.as<std::string>();
      return {};
    }
    base::Status operator()(int64_t* i) const {
      if (!v.is<int64_t>()) return typeError(v, "int64", key);
      *i = v.as<int64_t>();
      return {};
    }
    base::Status operator()(bool* b) const {
      if (!v.is<bool>()) return typeError(v, "bool", key);
      *b = v.as<bool>();
      return {};
    }
    base::Status operator()(std::vector<std::string>* list) const {
      if (!v.is<Array>()) return typeError(v, "[]string", key);
      std::vector<std::string> out;
      base::Status first;
      for (const Value& item : v.as<Array>()) {
        if (item.is<std::string>()) {
          out.push_back(item.as<std::string>());
        } else {
          out.emplace_back();
          if (!item.isNull() && first.ok())
            first = typeError(item, "string", key);
        }
      }
      *list = std::move(out);
      return first;
    }
  };
  return std::visit(Visitor{v, f.key}, f.target);
}

const Field* findField(std::initializer_list<Field> fields,
                       std::string_view key) {
  for (const Field& f : fields)
    if (f.key == key) return &f;
  for (const Field& f : fields)
    if (equalFold(f.key, key)) return &f;
  return nullptr;
}

// Parses `text` into `parser`, reading integers past 64 bits as floats.
base::Status parseInto(simdjson::dom::parser& parser, std::string_view text,
                       element& root) {
  if (text.empty()) return base::Error::invalid("unexpected end of JSON input");
  simdjson::padded_string padded(text);
  auto err = parser.parse(padded).get(root);
  if (err == simdjson::NUMBER_ERROR) {
    if (auto widened = widenLargeIntegers(text)) {
      padded = simdjson::padded_string(*widened);
      err = parser.parse(padded).get(root);
    }
  }
  if (err) {
    return base::Error::invalid(std::string("invalid JSON: ") +
                                simdjson::error_message(err));
  }
  return {};
}

// A value as the outer level shows it: containers empty, of their kind.
Value shallow(element e) {
  switch (e.type()) {
    case element_type::ARRAY: return Array();
    case element_type::OBJECT: return Record();
    default: return convert(e);
  }
}

}  // namespace

base::Result<Value> parse(std::string_view text) {
  simdjson::dom::parser parser;
  element root;
  if (auto st = parseInto(parser, text, root); !st.ok()) return st.error();
  return convert(root);
}

base::Result<Value> parseOuter(std::string_view text) {
  simdjson::dom::parser parser;
  // Every level of nesting takes at least one byte, so no text is too deep for
  // this parser. It keeps a small record per level, not a stack frame.
  if (parser.allocate(text.size() + 2, text.size() / 2 + 2))
    return base::Error::invalid("out of memory for JSON");
  element root;
  if (auto st = parseInto(parser, text, root); !st.ok()) return st.error();
  Value out = shallow(root);
  if (out.is<Array>()) {
    simdjson::dom::array items = root.get_array().value_unsafe();
    for (element item : items) out.as<Array>().push_back(shallow(item));
  } else if (out.is<Record>()) {
    simdjson::dom::object members = root.get_object().value_unsafe();
    for (auto field : members)
      out.as<Record>().emplace_back(std::string(field.key),
                                    shallow(field.value));
  }
  return out;
}

base::Status decodeFields(const Value& v, std::initializer_list<Field> fields) {
  if (v.isNull()) return {};
  if (!v.is<Record>()) {
    return base::Error::invalid("cannot decode " + std::string(kindName(v)) +
                                " into an object");
  }
  base::Status first;
  for (const auto& [key, member] : v.as<Record>()) {
    const Field* f = findField(fields, key);
    if (f == nullptr || member.isNull()) continue;
    base::Status st = assign(*f, member);
    if (!st.ok() && first.ok()) first = st;
  }
  return first;
}

base::Status decodeObject(std::string_view text,
                          std::initializer_list<Field> fields) {
  auto parsed = parse(text);
  if (!parsed.ok()) return parsed.error();
  return decodeFields(parsed.value(), fields);
}

}  // namespace json
