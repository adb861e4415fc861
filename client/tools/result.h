#pragma once
// The result of one tool call and the envelope every tool builds it with. Also
// the two ways of writing byte counts for people. Plain values and pure
// functions: safe from several threads.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"

namespace tools {

struct textContent {
  std::string type = "text";
  std::string text;
};

struct toolResult {
  std::vector<textContent> content;  // always exactly one item
  bool isError = false;

  // {"content":[{"type":"text","text":...}],"isError":true}; isError is left
  // out when false.
  json::Value toJson() const;
};

// A result whose one item is `text`.
toolResult errorResult(std::string text);

// Writes `document` indented; a text over 200000 bytes is cut there (even
// inside a character) and "\n…(truncated)" appended. A document the writer
// can't encode gives an error result.
toolResult textResult(const json::Value& document);

inline constexpr size_t kMaxResultText = 200000;

// "12 B", "2 KB", "1.5 MB", "3.0 GB": decimal units, unit chosen before
// rounding.
std::string humanSize(int64_t bytes);

// "%.1f GB" of bytes / 1e9 whatever the size ("0.0 GB" for 20 MB).
std::string gbFigure(double bytes);

}  // namespace tools
