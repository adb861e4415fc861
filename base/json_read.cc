#include <simdjson.h>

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

}  // namespace

base::Result<Value> parse(std::string_view text) {
  if (text.empty()) return base::Error::invalid("unexpected end of JSON input");
  simdjson::dom::parser parser;
  simdjson::padded_string padded(text);
  element root;
  if (auto err = parser.parse(padded).get(root)) {
    return base::Error::invalid(std::string("invalid JSON: ") +
                                simdjson::error_message(err));
  }
  return convert(root);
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
