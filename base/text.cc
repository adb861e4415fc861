#include "base/text.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace base {
namespace {

void appendUtf8(std::string& out, int32_t cp) {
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

bool isSpace(int32_t cp) {
  switch (cp) {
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
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// A character that shows nothing of itself but changes how the text around
// it is shown. These are the format characters and the line and paragraph
// separators U+2028 and U+2029. The format characters hold:
// - the bidirectional embeddings, overrides and isolates, U+202A-U+202E and
//   U+2066-U+2069;
// - the zero-width U+200B-U+200F, U+2060-U+2064 and U+FEFF;
// - the soft hyphen and the tags.
bool isInvisible(int32_t cp) {
  if (cp < 0xa0) return false;
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP: return true;
    default: return false;
  }
}

// Appends `text` lower-cased when it is all ASCII, eight bytes at a time; most
// names are short and plain. Otherwise false, with `out` as it was.
bool appendAsciiLower(std::string& out, std::string_view text) {
  constexpr uint64_t kOnes = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const size_t at = out.size();
  out.resize(at + text.size());
  char* to = out.data() + at;
  const char* from = text.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, from + i, 8);
    if (word & kHigh) break;
    // The high bit of each byte from 'A' up, minus those past 'Z', marks a
    // capital. Moved down to 0x20, it makes the small letter.
    const uint64_t fromA = word + (0x80 - 'A') * kOnes;
    const uint64_t pastZ = word + (0x80 - 'Z' - 1) * kOnes;
    word |= ((fromA ^ pastZ) & kHigh) >> 2;
    std::memcpy(to + i, &word, 8);
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    if (c >= 0x80) break;
    to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (i == text.size()) return true;
  out.resize(at);
  return false;
}

// Each character of `run`, valid UTF-8, lower-cased as it stands: for text
// the library refuses to compose.
void appendEachLower(std::string& out, std::string_view run) {
  while (!run.empty()) {
    const Decoded d = decodeUtf8(run);
    appendUtf8(out, utf8proc_tolower(d.cp));
    run.remove_prefix(d.len);
  }
}

// `text` composed (NFC), then each character lower-cased. False, with `out`
// unchanged, when `text` is not valid UTF-8. Composing first makes every
// spelling of a name give the same text. Lower-casing first would not: U+0130
// lower-cases to "i", but its decomposed form to "i" and U+0307.
bool appendComposedLower(std::string& out, std::string_view text) {
  constexpr auto kNfc =
      static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  // Decomposed, a name of 255 bytes rarely needs more room than this.
  std::array<utf8proc_int32_t, 512> onStack;
  std::vector<utf8proc_int32_t> onHeap;
  utf8proc_int32_t* buf = onStack.data();
  utf8proc_ssize_t room = onStack.size();
  utf8proc_ssize_t n = utf8proc_decompose(bytes, size, buf, room, kNfc);
  if (n > room) {
    room = n;
    onHeap.resize(static_cast<size_t>(room));
    buf = onHeap.data();
    n = utf8proc_decompose(bytes, size, buf, room, kNfc);
  }
  if (n < 0 || n > room) return false;
  n = utf8proc_normalize_utf32(buf, n, kNfc);
  if (n < 0) return false;
  for (utf8proc_ssize_t i = 0; i < n; ++i)
    appendUtf8(out, utf8proc_tolower(buf[i]));
  return true;
}

}  // namespace

Decoded decodeUtf8(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  int len;
  int32_t cp;
  int32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {-1, 1};
  }
  if (s.size() < static_cast<size_t>(len)) return {-1, 1};
  for (int i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {-1, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return {-1, 1};
  return {cp, len};
}

void appendLower(std::string& out, std::string_view text) {
  if (appendAsciiLower(out, text)) return;
  if (appendComposedLower(out, text)) return;
  // Not UTF-8 throughout: each run of valid characters is taken on its own.
  // Each byte that is not part of one is kept as it is.
  size_t i = 0;
  while (i < text.size()) {
    size_t end = i;
    while (end < text.size()) {
      const Decoded d = decodeUtf8(text.substr(end));
      if (d.cp < 0) break;
      end += d.len;
    }
    if (end > i) {
      const std::string_view run = text.substr(i, end - i);
      if (!appendComposedLower(out, run)) appendEachLower(out, run);
    }
    if (end < text.size()) out += text[end++];
    i = end;
  }
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendLower(out, text);
  return out;
}

std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view takeLine(std::string_view& text) {
  const size_t nl = text.find('\n');
  const std::string_view line = text.substr(0, nl);
  text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  return line;
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty()) {
    Decoded d = decodeUtf8(text);
    if (d.cp < 0 || !isSpace(d.cp)) break;
    text.remove_prefix(d.len);
  }
  while (!text.empty()) {
    // Step back to the start of the last character: at most three
    // continuation bytes.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    Decoded d = decodeUtf8(text.substr(start));
    if (d.cp < 0 || start + d.len != text.size() || !isSpace(d.cp)) break;
    text.remove_suffix(d.len);
  }
  return text;
}

std::string escapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto [cp, len] = decodeUtf8(text);
    const auto byte = static_cast<unsigned char>(text[0]);
    const bool control =
        cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || isInvisible(cp);
    if (!control) {
      out.append(text.substr(0, static_cast<size_t>(len)));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else {
      char buf[12];
      // An invalid byte (cp < 0) is shown as the byte it is.
      if (cp < 0x80)
        std::snprintf(buf, sizeof buf, "\\x%02x",
                      cp < 0 ? unsigned{byte} : static_cast<unsigned>(cp));
      else if (cp <= 0xffff)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
    text.remove_prefix(static_cast<size_t>(len));
  }
  return out;
}

std::string_view fitColumns(std::string_view text, size_t columns) {
  size_t used = 0;
  size_t at = 0;
  while (at < text.size()) {
    const Decoded d = decodeUtf8(text.substr(at));
    const int w = d.cp < 0 ? 1 : std::max(utf8proc_charwidth(d.cp), 0);
    if (used + static_cast<size_t>(w) > columns) break;
    used += static_cast<size_t>(w);
    at += static_cast<size_t>(d.len);
  }
  return text.substr(0, at);
}

std::string formatV(const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int len = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (len <= 0) return "";
  std::string out(static_cast<size_t>(len) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<size_t>(len));
  return out;
}

}  // namespace base
