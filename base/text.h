#pragma once
// General text helpers:
// - the form in which names are compared, composed and lower-cased;
// - ASCII lower-casing;
// - white-space trimming;
// - reading a line at a time;
// - UTF-8 decoding;
// - the escaping and fitting of outside text for the console and the log.
// Pure functions, safe from several threads.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// The form in which names and paths are compared. The text is composed (Unicode
// normalization form C). Then each character is lower-cased by the simple
// mapping (one character to one). So a name stored decomposed, as macOS's older
// file system wrote names, equals the same name written composed. And letter
// case never matters. Pure-ASCII text is only lower-cased. In text that is not
// valid UTF-8, each run of valid characters is treated on its own and the other
// bytes are kept. So names that differ in such bytes stay different. "/" never
// joins with what is around it: a path's form is the forms of its segments
// joined by "/".
std::string lower(std::string_view text);
// lower(text) appended to `out`.
void appendLower(std::string& out, std::string_view text);

// `text` with only A-Z lower-cased; every other byte is kept. For names that
// are ASCII by definition (URL schemes, system names), where neither the
// locale nor Unicode may count.
std::string asciiLower(std::string_view text);

// `text` without Unicode white space at either end (tab, line feed, vertical
// tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trimSpace(std::string_view text);

// The first line of `text`, without its line feed, and `text` moved past it.
// For reading a command's output or a file a line at a time. Empty text gives
// an empty line.
std::string_view takeLine(std::string_view& text);

// One UTF-8 character at the start of `text`: its code point and length in
// bytes. Invalid or truncated sequences, overlong forms and surrogates give
// {-1, 1}. `text` must not be empty.
struct Decoded {
  int32_t cp;
  int len;
};
Decoded decodeUtf8(std::string_view text);

// Outside text (a file name, a relay's notice, a tool name) as it may be shown
// on the console or written to the log. These are written as escapes (\n, \r,
// \t, \x1b, \u0085, \u202e, \U000e0001, \xff):
// - control characters (C0, DEL, C1);
// - the invisible characters that reorder or hide text. Those are Unicode
//   format characters (the bidirectional overrides and isolates, the zero-width
//   ones) and the line and paragraph separators.
// - bytes that are not UTF-8.
// So the text stays on one line, reads as it is stored and can't drive the
// terminal. Everything else, backslashes included, is kept as it is.
std::string escapeControls(std::string_view text);

// printf's formatting of `fmt` with `args`, as a string. `args` is used up.
std::string formatV(const char* fmt, va_list args);

// The longest start of `text` that a terminal shows in at most `columns`
// columns. `text` is valid UTF-8 without control characters, as escapeControls
// gives. Wide characters (CJK, most emoji) take two columns, combining marks
// none. Cut between characters only; a combining mark stays with its letter.
std::string_view fitColumns(std::string_view text, size_t columns);

}  // namespace base
