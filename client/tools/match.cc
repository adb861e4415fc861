#include "client/tools/match.h"

#include "base/text.h"

namespace tools {
namespace {

// The code point a name's character stands for in a class test. A byte that is
// not UTF-8 reads as U+FFFD, as in a decoder that replaces it.
constexpr int32_t kReplacement = 0xFFFD;

// One class member: an escaped or plain character. Unescaped, it is not "-" or
// "]". It is valid UTF-8, and is not the pattern's end.
bool classChar(std::string_view p, size_t& i, int32_t& cp) {
  if (i >= p.size() || p[i] == '-' || p[i] == ']') return false;
  if (p[i] == '\\' && ++i >= p.size()) return false;
  base::Decoded d = base::decodeUtf8(p.substr(i));
  if (d.cp < 0) return false;
  cp = d.cp;
  i += d.len;
  return i < p.size();
}

}  // namespace

NamePattern::NamePattern(std::string_view pattern) {
  valid_ = parse(pattern);
  if (!valid_) {
    tokens_.clear();
    classes_.clear();
    chunks_.clear();
  }
}

bool NamePattern::parse(std::string_view p) {
  chunks_.push_back(Chunk{});
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '*') {
      // A run of stars is one star.
      while (i < p.size() && p[i] == '*') ++i;
      chunks_.back().end = tokens_.size();
      chunks_.push_back(Chunk{true, tokens_.size(), tokens_.size()});
      continue;
    }
    Chunk& chunk = chunks_.back();
    if (c == '?') {
      tokens_.push_back({Token::kAny});
      chunk.literalOnly = false;
      ++i;
    } else if (c == '[') {
      if (!parseClass(p, ++i)) return false;
      tokens_.push_back(
          {Token::kClass, 0, static_cast<uint32_t>(classes_.size() - 1)});
      chunk.literalOnly = false;
    } else {
      if (c == '\\' && ++i >= p.size()) return false;
      tokens_.push_back({Token::kLiteral, p[i]});
      chunk.literal += p[i];
      ++i;
    }
  }
  chunks_.back().end = tokens_.size();
  minLen_ = tokens_.size();
  return true;
}

bool NamePattern::parseClass(std::string_view p, size_t& i) {
  Class cls;
  if (i < p.size() && p[i] == '^') {
    cls.negated = true;
    ++i;
  }
  for (;;) {
    if (i < p.size() && p[i] == ']' && !cls.ranges.empty()) {
      ++i;
      break;
    }
    int32_t lo, hi;
    if (!classChar(p, i, lo)) return false;
    hi = lo;
    if (p[i] == '-' && !classChar(p, ++i, hi)) return false;
    cls.ranges.emplace_back(lo, hi);
  }
  classes_.push_back(std::move(cls));
  return true;
}

std::optional<std::string_view> NamePattern::matchChunk(
    const Chunk& chunk, std::string_view s) const {
  for (size_t t = chunk.begin; t < chunk.end; ++t) {
    if (s.empty()) return std::nullopt;
    const Token& tok = tokens_[t];
    if (tok.kind == Token::kLiteral) {
      if (s.front() != tok.byte) return std::nullopt;
      s.remove_prefix(1);
      continue;
    }
    base::Decoded d = base::decodeUtf8(s);
    s.remove_prefix(d.len);
    if (tok.kind == Token::kAny) continue;
    const Class& cls = classes_[tok.cls];
    const int32_t cp = d.cp < 0 ? kReplacement : d.cp;
    bool in = false;
    for (const auto& [lo, hi] : cls.ranges) in = in || (lo <= cp && cp <= hi);
    if (in == cls.negated) return std::nullopt;
  }
  return s;
}

// The chunk at the start of `s`; the last chunk must use up `s`.
std::optional<std::string_view> NamePattern::matchHere(const Chunk& chunk,
                                                       std::string_view s,
                                                       bool last) const {
  if (chunk.literalOnly) {
    if (!s.starts_with(chunk.literal)) return std::nullopt;
    s.remove_prefix(chunk.literal.size());
  } else {
    auto rest = matchChunk(chunk, s);
    if (!rest) return std::nullopt;
    s = *rest;
  }
  if (last && !s.empty()) return std::nullopt;
  return s;
}

// Each chunk after a star takes its leftmost place, the last one the place that
// ends the name. With fixed-length chunks that never misses a match.
bool NamePattern::matches(std::string_view name) const {
  if (!valid_ || name.size() < minLen_) return false;
  std::string_view s = name;
  for (size_t c = 0; c < chunks_.size(); ++c) {
    const Chunk& chunk = chunks_[c];
    const bool last = c + 1 == chunks_.size();
    if (chunk.star && chunk.begin == chunk.end) {
      if (last) return true;
      continue;
    }
    if (!chunk.star) {
      auto rest = matchHere(chunk, s, last);
      if (!rest) return false;
      s = *rest;
      continue;
    }
    if (chunk.literalOnly && last) return s.ends_with(chunk.literal);
    if (chunk.literalOnly) {
      size_t at = s.find(chunk.literal);
      if (at == std::string_view::npos) return false;
      s.remove_prefix(at + chunk.literal.size());
      continue;
    }
    bool found = false;
    for (size_t at = 0; at < s.size() && !found; ++at) {
      if (auto rest = matchHere(chunk, s.substr(at), last)) {
        s = *rest;
        found = true;
      }
    }
    if (!found) return false;
  }
  return s.empty();
}

}  // namespace tools
