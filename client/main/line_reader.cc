#include "client/main/line_reader.h"

#include <locale.h>
#include <unistd.h>
#include <wctype.h>

#include <cerrno>

namespace agent {
namespace {

// A UTF-8 aware locale for towlower_l; made once, never freed.
locale_t utf8Locale() {
  static locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", "UTF-8"}) {
      if (locale_t l = ::newlocale(LC_CTYPE_MASK, name, nullptr)) return l;
    }
    return static_cast<locale_t>(nullptr);
  }();
  return loc;
}

// Decodes one UTF-8 character at s[i]; 0 when the bytes there are invalid.
size_t decode(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned char c = b(0);
  size_t n;
  char32_t min;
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

void encode(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Unicode's White_Space property.
bool isSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string normalizeLine(std::string_view line) {
  std::string lower;
  lower.reserve(line.size());
  // Byte ranges of the first and last non-space characters.
  size_t first = std::string::npos, endOfLast = 0;
  locale_t loc = utf8Locale();
  for (size_t i = 0; i < line.size();) {
    char32_t cp = 0;
    size_t n = decode(line, i, cp);
    size_t at = lower.size();
    if (n == 0) {
      lower += line[i];
      n = 1;
    } else {
      if (loc != nullptr)
        cp = static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), loc));
      encode(lower, cp);
      if (isSpace(cp)) {
        i += n;
        continue;
      }
    }
    if (first == std::string::npos) first = at;
    endOfLast = lower.size();
    i += n;
  }
  if (first == std::string::npos) return "";
  return lower.substr(first, endOfLast - first);
}

void readLines(int fd, base::Queue<std::string>& lines) {
  std::string pending;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t start = 0;
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      if (buf[i] != '\n') continue;
      pending.append(buf + start, i - start);
      start = i + 1;
      if (pending.size() + 1 > kMaxLineBytes) return;
      if (!pending.empty() && pending.back() == '\r') pending.pop_back();
      lines.put(normalizeLine(pending));
      pending.clear();
    }
    pending.append(buf + start, static_cast<size_t>(n) - start);
    // Without its line end the line must still leave room for one.
    if (pending.size() >= kMaxLineBytes) return;
  }
  if (!pending.empty()) {
    if (pending.back() == '\r') pending.pop_back();
    lines.put(normalizeLine(pending));
  }
}

}  // namespace agent
