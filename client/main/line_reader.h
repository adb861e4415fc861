#pragma once
// The console's line reader: standard input as lines, each composed and
// lower-cased by Unicode rules (base::lower) and trimmed of Unicode white
// space.

#include <functional>
#include <string>
#include <string_view>

#include "base/queue.h"
#include "base/text.h"

namespace agent {

// The longest line, line end included, that the reader takes.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// Lower-cases by Unicode rules (Cyrillic included) and trims Unicode white
// space from both ends. Bytes that are not valid UTF-8 are kept as they are.
std::string normalizeLine(std::string_view line);

// Reads `fd` until its end, a read error or a line that does not fit in
// kMaxLineBytes with its line end. Each normalised line goes into `lines`,
// waiting while it is full. A line ends at "\n", and one "\r" before it is
// dropped. A last line without a line end counts. Never closes `lines`.
void readLines(int fd, base::Queue<std::string>& lines);

// The same, handing each normalised line to `take`, in order.
void readLines(int fd, const std::function<void(std::string)>& take);

}  // namespace agent
