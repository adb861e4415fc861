#pragma once
// Shell-style name patterns as the file search reads them:
// - "*" matches any run of characters;
// - "?" any one character;
// - "[...]" any one character of the class. Ranges use "-", and "^" first
//   negates; "!" is an ordinary character.
// - a backslash makes the next character stand for itself.
// Characters are UTF-8 code points; a byte that is not valid UTF-8 counts as
// one character. A malformed pattern matches nothing: "[", "[]", "[a-]", a
// trailing backslash, a class holding bytes that are not UTF-8.
//
// Not the C library's fnmatch, which treats "[!" as negation and matches
// malformed patterns literally. A pattern is built once and then only read:
// safe from several threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tools {

class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);

  bool valid() const { return valid_; }
  // Whether the whole of `name` matches; never for a malformed pattern.
  bool matches(std::string_view name) const;

 private:
  struct Token {
    enum Kind : uint8_t { kLiteral, kAny, kClass } kind;
    char byte = 0;     // literal
    uint32_t cls = 0;  // index into classes_
  };
  struct Class {
    bool negated = false;
    std::vector<std::pair<int32_t, int32_t>> ranges;
  };
  // The tokens between two stars; `star` says whether a star precedes them.
  struct Chunk {
    bool star = false;
    size_t begin = 0, end = 0;  // in tokens_
    bool literalOnly = true;
    std::string literal;  // the bytes, when literalOnly
  };

  bool parse(std::string_view p);
  bool parseClass(std::string_view p, size_t& i);
  // The rest of `s` after `chunk` matched at its start.
  std::optional<std::string_view> matchChunk(const Chunk& chunk,
                                             std::string_view s) const;
  std::optional<std::string_view> matchHere(const Chunk& chunk,
                                            std::string_view s,
                                            bool last) const;

  bool valid_ = false;
  size_t minLen_ = 0;  // bytes any match needs: one per token
  std::vector<Token> tokens_;
  std::vector<Class> classes_;
  std::vector<Chunk> chunks_;
};

}  // namespace tools
