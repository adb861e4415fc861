#include "base/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace json {
namespace {

std::string compact(const Value& v) {
  auto r = writeCompact(v);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : "";
}

struct WriteCase {
  Value value;
  std::string want;
};

TEST(JsonWrite, ScalarsAndStringsInTheExactForm) {
  const WriteCase cases[] = {
      {nullptr, "null"},
      {true, "true"},
      {int64_t{-9223372036854775807LL - 1}, "-9223372036854775808"},
      {5.0, "5"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {100.5, "100.5"},
      {1234567.0, "1234567"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.2345e100, "1.2345e+100"},
      {std::pow(2.0, 60), "1152921504606847000"},
      {1.0 / 3.0, "0.3333333333333333"},
      {"plain", "\"plain\""},
      {"<a&b>", "\"\\u003ca\\u0026b\\u003e\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {"\u2028\u2029", "\"\\u2028\\u2029\""},
      {"привет ✓ 😀", "\"привет ✓ 😀\""},
      // Each invalid byte becomes one U+FFFD.
      {std::string("a\xff\xfe"
                   "b"),
       "\"a\\ufffd\\ufffdb\""},
      {std::string("\xc3"), "\"\\ufffd\""},             // cut sequence
      {std::string("\xc0\xaf"), "\"\\ufffd\\ufffd\""},  // overlong
      {std::string("\xed\xa0\x80"), "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {std::string("\0", 1), "\"\\u0000\""},
  };
  for (const auto& c : cases) EXPECT_EQ(compact(c.value), c.want);
}

TEST(JsonWrite, MapsSortByBytesRecordsKeepTheirOrder) {
  Map m{{"b", 1}, {"a", 2}, {"B", 3}, {"\xc3\xa9", 4}, {"aa", 5}};
  EXPECT_EQ(compact(m), R"({"B":3,"a":2,"aa":5,"b":1,"é":4})");
  Record r{{"type", "text"}, {"text", "x"}, {"a", Array{}}};
  EXPECT_EQ(compact(r), R"({"type":"text","text":"x","a":[]})");
}

TEST(JsonWrite, IndentsOneSpacePerLevel) {
  Map doc{{"list", Array{1, Map{{"k", "v"}}}},
          {"empty_list", Array{}},
          {"empty_map", Map{}},
          {"none", listOrNull({})},
          {"x", 1.5}};
  auto r = writeIndented(doc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(),
            "{\n"
            " \"empty_list\": [],\n"
            " \"empty_map\": {},\n"
            " \"list\": [\n"
            "  1,\n"
            "  {\n"
            "   \"k\": \"v\"\n"
            "  }\n"
            " ],\n"
            " \"none\": null,\n"
            " \"x\": 1.5\n"
            "}");
}

TEST(JsonWrite, RefusesNonFiniteNumbers) {
  for (double d : {std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    auto r = writeIndented(Map{{"a", Array{d}}});
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().message.find("unsupported value"), std::string::npos);
  }
}

TEST(JsonWrite, FloatsReadBack) {
  for (double d :
       {0.1, 2.5e-7, 123456789.123, 1e22, 5e-324, 1.7976931348623157e308,
        // Written as integers past 64 bits.
        18446744073709551616.0, 8.8855555555555558e19, -1e20}) {
    auto text = compact(d);
    auto back = parse(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back.value().as<double>(), d) << text;
  }
}

struct Args {
  std::string name;
  int64_t limit = 0;
  bool flag = false;
  std::vector<std::string> paths;
};

base::Status decode(std::string_view text, Args& a) {
  return decodeObject(text, {{"name", &a.name},
                             {"limit", &a.limit},
                             {"flag", &a.flag},
                             {"paths", &a.paths}});
}

TEST(JsonDecode, MatchesKeysExactlyFirstThenIgnoringCase) {
  Args a;
  ASSERT_TRUE(
      decode(R"({"NAME":"x","LIMIT":3,"other":1,"Paths":["p"]})", a).ok());
  EXPECT_EQ(a.name, "x");
  EXPECT_EQ(a.limit, 3);
  EXPECT_EQ(a.paths, std::vector<std::string>{"p"});
}

TEST(JsonDecode, NullLeavesFieldsUntouched) {
  Args a{"keep", 7, true, {"p"}};
  ASSERT_TRUE(decode("null", a).ok());
  ASSERT_TRUE(decode(R"({"name":null,"limit":null,"paths":null})", a).ok());
  EXPECT_EQ(a.name, "keep");
  EXPECT_EQ(a.limit, 7);
  EXPECT_EQ(a.paths.size(), 1u);
}

TEST(JsonDecode, Failures) {
  const char* bad[] = {
      "",
      "   ",
      "{",
      R"({"a":tru})",
      "[1,2]",
      "\"str\"",
      R"({"limit":"5"})",
      R"({"limit":5.5})",
      R"({"limit":1e2})",
      R"({"limit":100.0})",
      R"({"limit":9223372036854775808})",
      R"({"paths":"one"})",
      R"({"paths":[1]})",
      R"({"name":{}})",
      R"({"flag":1})",
      "{} x",
  };
  for (const char* text : bad) {
    Args a;
    auto st = decode(text, a);
    EXPECT_FALSE(st.ok()) << text;
    if (!st.ok()) {
      EXPECT_FALSE(st.error().message.empty());
    }
  }
  Args a;
  EXPECT_EQ(decode("", a).error().message, "unexpected end of JSON input");
}

TEST(JsonDecode, WrongKindStillDecodesTheRest) {
  Args a;
  auto st = decode(R"({"limit":"x","name":"kept"})", a);
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(a.name, "kept");
}

TEST(JsonDecode, IntegerEdges) {
  Args a;
  ASSERT_TRUE(decode(R"({"limit":-9223372036854775808})", a).ok());
  EXPECT_EQ(a.limit, std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(decode(R"({"limit":-0})", a).ok());
  EXPECT_EQ(a.limit, 0);
}

TEST(JsonParse, ReadsIntegersPast64BitsAsFloats) {
  const struct {
    const char* text;
    double want;
  } cases[] = {
      {"100000000000000000000", 1e20},
      {"18446744073709551616", 18446744073709551616.0},
      {"-9223372036854775809", -9223372036854775809.0},
      {"[1, 123456789012345678901234567890, 2.5]", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << c.text;
    const Value& n =
        v.value().is<Array>() ? v.value().as<Array>()[1] : v.value();
    ASSERT_TRUE(n.is<double>()) << c.text;
    EXPECT_EQ(n.as<double>(), c.want) << c.text;
  }
  // Digits in strings stay as they are; numbers in range keep their kind.
  auto v = parse(R"({"s":"123456789012345678901234","n":7,"big":1e0,)"
                 R"("x":-123456789012345678901234567890})");
  ASSERT_TRUE(v.ok());
  const auto& r = v.value().as<Record>();
  EXPECT_EQ(r[0].second, Value("123456789012345678901234"));
  EXPECT_EQ(r[1].second, Value(7));
  // An integer field refuses such a number; a malformed number still fails.
  Args a;
  EXPECT_FALSE(decode(R"({"limit":100000000000000000000})", a).ok());
  for (const char* bad : {"1e400", "[01]", "123456789012345678901234567890x"})
    EXPECT_FALSE(parse(bad).ok()) << bad;
}

TEST(JsonParse, KeepsMemberOrderAndRepeats) {
  auto v = parse(R"({"b":1,"a":[true,null,"s"],"b":2})");
  ASSERT_TRUE(v.ok());
  const auto& r = v.value().as<Record>();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].first, "b");
  EXPECT_EQ(r[2].second, Value(2));
  Args a;
  ASSERT_TRUE(decode(R"({"limit":1,"LIMIT":2})", a).ok());
  EXPECT_EQ(a.limit, 2);  // the later member wins
}

}  // namespace
}  // namespace json
