#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/json.h"

namespace json {
namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there does
// not start one. Overlong forms, surrogates and code points past U+10FFFF are
// invalid.
size_t utf8Length(std::string_view s, size_t i, uint32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t n;
  uint32_t min;
  if (c < 0x80) {
    cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

void appendEscape(std::string& out, uint32_t cp) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", cp);
  out += buf;
}

base::Status appendNumber(std::string& out, double d) {
  if (!std::isfinite(d)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "json: unsupported value: %s",
                  std::isnan(d) ? "NaN" : (d > 0 ? "+Inf" : "-Inf"));
    return base::Error::invalid(buf);
  }
  char buf[64];
  auto res =
      std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  // sci is "[-]d[.ddd]e±XX": split into sign, digits and exponent.
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  double mag = std::fabs(d);
  if (negative) out += '-';
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(exp < 0 ? -exp : exp);
    return {};
  }
  // Plain form: the point goes after digit number exp+1.
  int point = exp + 1;
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out += '.';
    out.append(digits, static_cast<size_t>(point));
  }
  return {};
}

class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  base::Status write(const Value& v, int depth) {
    return std::visit([&](const auto& x) { return writeOne(x, depth); },
                      v.variant());
  }
  std::string take() { return std::move(out_); }

 private:
  base::Status writeOne(std::nullptr_t, int) {
    out_ += "null";
    return {};
  }
  base::Status writeOne(bool b, int) {
    out_ += b ? "true" : "false";
    return {};
  }
  base::Status writeOne(int64_t i, int) {
    out_ += std::to_string(i);
    return {};
  }
  base::Status writeOne(double d, int) { return appendNumber(out_, d); }
  base::Status writeOne(const std::string& s, int) {
    appendQuoted(out_, s);
    return {};
  }
  base::Status writeOne(const Array& a, int depth) {
    return writeSequence('[', ']', a, depth,
                         [&](const Value& v) { return write(v, depth + 1); });
  }
  base::Status writeOne(const Map& m, int depth) {
    return writeSequence('{', '}', m, depth, [&](const auto& kv) {
      return writeMember(kv.first, kv.second, depth);
    });
  }
  base::Status writeOne(const Record& r, int depth) {
    return writeSequence('{', '}', r, depth, [&](const auto& kv) {
      return writeMember(kv.first, kv.second, depth);
    });
  }

  base::Status writeMember(const std::string& key, const Value& v, int depth) {
    appendQuoted(out_, key);
    out_ += indent_ ? ": " : ":";
    return write(v, depth + 1);
  }

  template <typename C, typename F>
  base::Status writeSequence(char open, char close, const C& items, int depth,
                             F each) {
    out_ += open;
    bool first = true;
    for (const auto& item : items) {
      if (!first) out_ += ',';
      first = false;
      newline(depth + 1);
      if (auto st = each(item); !st.ok()) return st;
    }
    if (!first) newline(depth);
    out_ += close;
    return {};
  }

  void newline(int depth) {
    if (!indent_) return;
    out_ += '\n';
    out_.append(static_cast<size_t>(depth), ' ');
  }

  bool indent_;
  std::string out_;
};

base::Result<std::string> writeWith(const Value& v, bool indent) {
  Writer w(indent);
  if (auto st = w.write(v, 0); !st.ok()) return st.error();
  return w.take();
}

}  // namespace

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    uint32_t cp = 0;
    size_t n = utf8Length(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029: appendEscape(out, cp); break;
      default:
        if (cp < 0x20)
          appendEscape(out, cp);
        else
          out.append(s, i, n);
    }
    i += n;
  }
  out += '"';
}

Value listOrNull(Array items) {
  if (items.empty()) return nullptr;
  return Value(std::move(items));
}

base::Result<std::string> writeIndented(const Value& v) {
  return writeWith(v, true);
}

base::Result<std::string> writeCompact(const Value& v) {
  return writeWith(v, false);
}

}  // namespace json
