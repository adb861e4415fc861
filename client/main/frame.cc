#include "client/main/frame.h"

#include <simdjson.h>

#include <cctype>

namespace agent {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::string_view trimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' ||
                        s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The exact text of one value, as it stands in the message.
simdjson::error_code rawText(simdjson::ondemand::value v,
                             std::string_view& out) {
  simdjson::ondemand::json_type type;
  if (auto err = v.type().get(type)) return err;
  if (type == simdjson::ondemand::json_type::object) {
    simdjson::ondemand::object o;
    if (auto err = v.get_object().get(o)) return err;
    return o.raw_json().get(out);
  }
  if (type == simdjson::ondemand::json_type::array) {
    simdjson::ondemand::array a;
    if (auto err = v.get_array().get(a)) return err;
    return a.raw_json().get(out);
  }
  out = v.raw_json_token();
  return simdjson::SUCCESS;
}

// Fills the arguments and the result, the two members kept as JSON, from a text
// already known to be valid JSON. A key that matches either without regard
// to case counts; the last one wins, as for the other fields.
bool readRawMembers(std::string_view message, frame& f) {
  simdjson::ondemand::parser parser;
  // Room for arguments nested as deep as the message allows.
  if (parser.allocate(message.size() + 2, message.size() / 2 + 2)) return false;
  simdjson::padded_string padded(message);
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) return false;
  simdjson::ondemand::object members;
  if (doc.get_object().get(members)) return true;  // null: nothing to fill
  for (auto member : members) {
    std::string_view key;
    if (member.unescaped_key().get(key)) return false;
    bool isArguments = equalFold(key, "arguments");
    if (!isArguments && !equalFold(key, "result")) continue;
    simdjson::ondemand::value value;
    if (member.value().get(value)) return false;
    std::string_view raw;
    if (rawText(value, raw)) return false;
    raw = trimRight(raw);
    if (isArguments) {
      f.Arguments = std::string(raw);
    } else if (raw == "null") {
      f.Result.reset();
    } else {
      auto parsed = json::parse(raw);
      if (!parsed.ok()) return false;
      f.Result = std::move(parsed).value();
    }
  }
  return true;
}

// The length of the valid UTF-8 sequence that starts at s[i] (2 to 4
// bytes), or 0 when none does. None does at a stray continuation byte, an
// overlong form, an encoded surrogate, a code point past U+10FFFF or a cut
// sequence. Nor at a byte that UTF-8 never uses (0xc0, 0xc1, 0xf5 to 0xff).
size_t utf8SequenceAt(std::string_view s, size_t i) {
  auto byte = [&s](size_t at) {
    return at < s.size() ? static_cast<unsigned char>(s[at]) : 0u;
  };
  auto continuation = [&byte](size_t at) { return (byte(at) & 0xc0) == 0x80; };
  unsigned c = byte(i);
  unsigned next = byte(i + 1);
  if (c >= 0xc2 && c <= 0xdf) return continuation(i + 1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if ((c == 0xe0 && next < 0xa0) || (c == 0xed && next > 0x9f)) return 0;
    return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if ((c == 0xf0 && next < 0x90) || (c == 0xf4 && next > 0x8f)) return 0;
    return continuation(i + 1) && continuation(i + 2) && continuation(i + 3)
               ? 4
               : 0;
  }
  return 0;
}

// The value of the four hexadecimal digits at s[at], or -1.
int hex4(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

struct Repaired {
  std::string text;
  bool badBytes = false;        // bytes that are not valid UTF-8
  bool loneSurrogates = false;  // \u escapes of lone surrogates
};

// The message with each byte that is not part of valid UTF-8 replaced by
// `byteFix`. Each \u escape of a lone surrogate (inside a string) is replaced
// by `escapeFix`. Nothing else changes.
Repaired repairUtf8(std::string_view s, std::string_view byteFix,
                    std::string_view escapeFix) {
  Repaired r;
  r.text.reserve(s.size());
  bool inString = false;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      size_t n = utf8SequenceAt(s, i);
      if (n == 0) {
        r.text += byteFix;
        r.badBytes = true;
        ++i;
      } else {
        r.text.append(s, i, n);
        i += n;
      }
      continue;
    }
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= s.size()) {
      r.text += static_cast<char>(c);
      ++i;
      continue;
    }
    int unit = s[i + 1] == 'u' ? hex4(s, i + 2) : -1;
    if (unit >= 0xd800 && unit <= 0xdbff && s.substr(i + 6, 2) == "\\u") {
      int low = hex4(s, i + 8);
      if (low >= 0xdc00 && low <= 0xdfff) {
        r.text.append(s, i, 12);
        i += 12;
        continue;
      }
    }
    if (unit >= 0xd800 && unit <= 0xdfff) {
      r.text += escapeFix;
      r.loneSurrogates = true;
      i += 6;
      continue;
    }
    // Any other escape: the backslash, and the character after it when it is
    // ASCII. A byte past that is judged as above.
    r.text += '\\';
    ++i;
    if (static_cast<unsigned char>(s[i]) < 0x80) r.text += s[i++];
  }
  return r;
}

}  // namespace

base::Result<std::string> encodeFrame(const frame& f) {
  // `arguments` sits between `name` and `result` and is put in as its own text.
  // So the fields before and after it are written apart.
  json::Record head;
  json::Record tail;
  head.emplace_back("type", f.Type);
  if (!f.RID.empty()) head.emplace_back("rid", f.RID);
  if (!f.Name.empty()) head.emplace_back("name", f.Name);
  if (f.Result && !f.Result->isNull()) tail.emplace_back("result", *f.Result);
  if (f.Protocol != 0) tail.emplace_back("protocol", f.Protocol);
  const std::pair<const char*, const std::string*> texts[] = {
      {"version", &f.Version}, {"os", &f.OS},           {"arch", &f.Arch},
      {"host", &f.Host},       {"message", &f.Message},
  };
  for (const auto& [key, value] : texts)
    if (!value->empty()) tail.emplace_back(key, *value);

  if (!f.Arguments) {
    head.insert(head.end(), tail.begin(), tail.end());
    return json::writeCompact(std::move(head));
  }
  if (!json::parseOuter(*f.Arguments).ok())
    return base::Error::invalid("frame arguments are not one JSON value");
  auto first = json::writeCompact(std::move(head));
  if (!first.ok()) return first.error();
  auto rest = json::writeCompact(std::move(tail));
  if (!rest.ok()) return rest.error();
  std::string out = std::move(first).value();
  out.pop_back();  // the closing brace
  out += ",\"arguments\":";
  out += *f.Arguments;
  out += rest.value() == "{}" ? "}" : "," + rest.value().substr(1);
  return out;
}

std::optional<frame> decodeFrame(std::string_view message) {
  frame f;
  // This also checks the whole text, at any depth: the member reader below
  // does not check what it skips. How deep the arguments are nested is for
  // the tool's own decoding to judge.
  auto outer = json::parseOuter(message);
  if (!outer.ok()) return std::nullopt;
  base::Status st =
      json::decodeFields(outer.value(), {{"type", &f.Type},
                                         {"rid", &f.RID},
                                         {"name", &f.Name},
                                         {"protocol", &f.Protocol},
                                         {"version", &f.Version},
                                         {"os", &f.OS},
                                         {"arch", &f.Arch},
                                         {"host", &f.Host},
                                         {"message", &f.Message}});
  if (!st.ok()) return std::nullopt;
  if (!readRawMembers(message, f)) return std::nullopt;
  return f;
}

std::optional<DamagedCall> decodeDamagedCall(std::string_view message) {
  // The message is read twice, its damage replaced by two different characters.
  // A field that differs between the two readings holds damage.
  Repaired a = repairUtf8(message, "\xEF\xBF\xBD", "\\ufffd");  // U+FFFD
  if (!a.badBytes && !a.loneSurrogates) return std::nullopt;
  auto first = decodeFrame(a.text);
  if (!first || first->Type != "call") return std::nullopt;
  Repaired b = repairUtf8(message, "\xEF\xBF\xBC", "\\ufffc");  // U+FFFC
  auto second = decodeFrame(b.text);
  if (!second || second->Type != "call" || second->RID != first->RID)
    return std::nullopt;
  DamagedCall d{frame{.Type = "call", .RID = first->RID, .Name = first->Name},
                ""};
  std::string what = a.badBytes ? "bytes that are not valid UTF-8"
                                : "an escaped lone UTF-16 surrogate";
  if (second->Name != first->Name) {
    d.error = "unknown tool: " + first->Name;
  } else if (second->Arguments != first->Arguments) {
    d.error = "bad arguments: invalid JSON: " + what;
  } else {
    d.error = "bad call: invalid JSON: " + what;
  }
  return d;
}

int refusalCloseCode(int httpStatus) {
  switch (httpStatus) {
    case 401: return 4001;
    case 403: return 4003;
    case 426: return 4026;
    default: return 0;
  }
}

}  // namespace agent
