#include "client/tools/match.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

struct Case {
  std::string_view pattern, name;
  bool want;
};

TEST(NamePattern, MatchesShellStyle) {
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"*", "", true},
      {"*", "anything at all", true},
      {"*report*", "q3 report final.docx", true},
      {"*report*", "repor", false},
      {"*.pdf", "notes.pdf", true},
      {"*.pdf", "notes.pdf.txt", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "a-b-b-c", true},
      {"a*b*c", "a-c-b", false},
      {"*a*a*a*b", "aaaaaaaab", true},
      {"*aab", "aaab", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"a?c", "abc", true},
      {"*a?c*", "xabcx", true},
      {"?", "ё", true},  // one character, two bytes
      {"??", "ё", false},
      {"?", "\xFF", true},  // a stray byte is one character
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]", "-", false},
      {"[^a-c]", "d", true},
      {"[^a-c]", "b", false},
      {"[!a]", "!", true},  // "!" is an ordinary character
      {"[!a]", "b", false},
      {"[а-я]", "ж", true},
      {"[^а-я]", "ж", false},
      {"[z-a]", "m", false},  // an empty range matches nothing
      {"[\\]]", "]", true},
      {"[\\-]", "-", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"\\?", "?", true},
      {"\\[", "[", true},
      {"a\\bc", "abc", true},
      {"*[0-9][0-9]*", "photo 2023.png", true},
      {"*[0-9][0-9]*", "photo.png", false},
      {"[^x]", "\xFF", true},  // reads as U+FFFD
      {"***a", "ba", true},
  };
  for (const auto& c : cases) {
    NamePattern p(c.pattern);
    EXPECT_TRUE(p.valid()) << c.pattern;
    EXPECT_EQ(p.matches(c.name), c.want) << c.pattern << " ~ " << c.name;
  }
}

TEST(NamePattern, MalformedPatternsMatchNothing) {
  const std::string_view bad[] = {
      "[",      "[]",     "[^]",      "[a",    "[a-", "[a-]",
      "[-a]",   "]x[",    "\\",       "abc\\", "[\\", "*[",
      "x*[a-z", "[\xFF]", "[a-\xFF]", "[]a]",  "*\\",
  };
  for (std::string_view pattern : bad) {
    NamePattern p(pattern);
    EXPECT_FALSE(p.valid()) << pattern;
    for (std::string_view name : {"", "[", "\\", "a", "]x[", "abc\\"})
      EXPECT_FALSE(p.matches(name)) << pattern << " ~ " << name;
  }
  // A lone "]" outside a class is an ordinary character.
  EXPECT_TRUE(NamePattern("a]").matches("a]"));
}

TEST(NamePattern, LongPatternsStayCheap) {
  const std::string stars(1000, '*');
  EXPECT_TRUE(NamePattern(stars).matches("whatever"));
  EXPECT_TRUE(NamePattern(stars + "x" + stars).matches("abcxdef"));
  std::string manyAs;
  for (int i = 0; i < 1000; ++i) manyAs += "*a";
  EXPECT_FALSE(NamePattern(manyAs).matches(std::string(255, 'a')));
  std::string classes;
  for (int i = 0; i < 300; ++i) classes += "*[a-z]?";
  EXPECT_FALSE(NamePattern(classes).matches(std::string(255, 'a')));
  EXPECT_TRUE(NamePattern("*[a-z]?*[a-z]?").matches(std::string(255, 'a')));
}

}  // namespace
}  // namespace tools
