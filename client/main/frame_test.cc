#include "client/main/frame.h"

#include <gtest/gtest.h>

#include <cmath>

namespace agent {
namespace {

std::string encoded(const frame& f) {
  auto r = encodeFrame(f);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : "";
}

json::Value textResult(std::string text) {
  return json::Record{
      {"content", json::Array{json::Record{{"type", "text"}, {"text", text}}}}};
}

TEST(FrameEncode, WritesFieldsInOrderAndLeavesOutEmptyOnes) {
  frame hello{.Type = "hello",
              .Protocol = 1,
              .Version = "0.1.0",
              .OS = "darwin",
              .Arch = "amd64",
              .Host = "mac-mini"};
  frame result{.Type = "result", .RID = "r1", .Result = textResult("<ok>")};
  frame unnamed{.Type = "result", .Result = textResult("<ok>")};
  frame revoke{.Type = "revoke"};
  frame call{.Type = "call",
             .RID = "r2",
             .Name = "find_files",
             .Arguments = "{\"b\": 1.50,  \"a\":[1e2]}"};
  frame callThenMore = call;
  callThenMore.Message = "m";

  struct Case {
    frame f;
    std::string want;
  };
  const Case cases[] = {
      {hello, R"({"type":"hello","protocol":1,"version":"0.1.0","os":"darwin",)"
              R"("arch":"amd64","host":"mac-mini"})"},
      {result,
       R"({"type":"result","rid":"r1","result":{"content":[{"type":"text",)"
       R"("text":"\u003cok\u003e"}]}})"},
      {unnamed, R"({"type":"result","result":{"content":[{"type":"text",)"
                R"("text":"\u003cok\u003e"}]}})"},
      {revoke, R"({"type":"revoke"})"},
      {frame{}, R"({"type":""})"},
      // Arguments go out as their own text, untouched.
      {call, R"({"type":"call","rid":"r2","name":"find_files",)"
             R"("arguments":{"b": 1.50,  "a":[1e2]}})"},
      {callThenMore, R"({"type":"call","rid":"r2","name":"find_files",)"
                     R"("arguments":{"b": 1.50,  "a":[1e2]},"message":"m"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.f), c.want);

  frame nullResult{.Type = "revoke", .Result = json::Value(nullptr)};
  EXPECT_EQ(encoded(nullResult), R"({"type":"revoke"})");
}

TEST(FrameEncode, FailsOnWhatJsonCannotHold) {
  frame nan{.Type = "result", .Result = json::Record{{"x", std::nan("")}}};
  EXPECT_FALSE(encodeFrame(nan).ok());
  for (const char* bad : {"{\"a\":", "", "1 2"}) {
    frame call{.Type = "call", .Arguments = bad};
    EXPECT_FALSE(encodeFrame(call).ok()) << bad;
  }
}

TEST(FrameDecode, ArgumentsKeepTheirExactText) {
  struct Case {
    std::string message;
    std::optional<std::string> arguments;
  };
  const Case cases[] = {
      {R"({"type":"call","arguments":{"b": 1.50,  "a":[1e2, "\u00e9"]} })",
       R"({"b": 1.50,  "a":[1e2, "\u00e9"]})"},
      {R"({"type":"call","arguments":[ 1 , 2 ]})", "[ 1 , 2 ]"},
      {R"({"type":"call","arguments":"text\n"})", R"("text\n")"},
      {R"({"type":"call","arguments":-0.0e+0 })", "-0.0e+0"},
      {R"({"type":"call","arguments":true})", "true"},
      {R"({"type":"call","arguments":false})", "false"},
      {R"({"type":"call","arguments":null})", "null"},
      {R"({"type":"call","arguments":{}})", "{}"},
      {R"({"type":"call"})", std::nullopt},
      {"{\"type\":\"call\",\"arguments\":\n\t{\"a\":1}\r\n}", R"({"a":1})"},
      // Any letter case, escaped keys, and the last of several.
      {R"({"type":"call","ARGUMENTS":[1]})", "[1]"},
      {R"({"type":"call","argum\u0065nts":[2]})", "[2]"},
      {R"({"type":"call","arguments":[1],"Arguments":[3]})", "[3]"},
      {R"({"type":"call","arguments":{"arguments":[4]}})",
       R"({"arguments":[4]})"},
      // Integers past 64 bits are valid JSON: the call is not ignored.
      {R"({"type":"call","arguments":{"limit":100000000000000000000}})",
       R"({"limit":100000000000000000000})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto f = decodeFrame(c.message);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Arguments, c.arguments);
  }
}

TEST(FrameDecode, MatchesKeysWithoutRegardToCase) {
  auto f = decodeFrame(
      R"({"Type":"call","RID":"r7","nAmE":"system_info","Protocol":1,)"
      R"("VERSION":"v","Os":"o","aRCH":"a","HOST":"h","Message":"m",)"
      R"("unknown":{"x":[1,2]},"Result":{"isError":true}})");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (frame{.Type = "call",
                       .RID = "r7",
                       .Name = "system_info",
                       .Result = json::Record{{"isError", true}},
                       .Protocol = 1,
                       .Version = "v",
                       .OS = "o",
                       .Arch = "a",
                       .Host = "h",
                       .Message = "m"}));
}

TEST(FrameDecode, KeepsTypeAsWrittenAndNullsLeaveFieldsEmpty) {
  struct Case {
    std::string message;
    frame want;
  };
  const Case cases[] = {
      {R"({"type":"Call"})", frame{.Type = "Call"}},
      {R"({"type":"cancel","rid":null,"result":null})",
       frame{.Type = "cancel"}},
      {R"({"type":"notice","message":"x","extra":[{"deep":[[]]}]})",
       frame{.Type = "notice", .Message = "x"}},
      {"null", frame{}},
      {"{}", frame{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto f = decodeFrame(c.message);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, c.want);
  }
}

TEST(FrameDecode, IgnoresWholeMessagesThatAreNotFrames) {
  const char* ignored[] = {
      "",
      "pong",
      "Pong",
      "{\"type\":\"call\"",                  // truncated
      R"({"type":"call","arguments":tru})",  // invalid where skipped
      R"({"type":"call","arguments":[1,]})",
      R"({"type":"call"} {"type":"call"})",  // two values
      "[1,2]",
      "\"call\"",
      "42",
      R"({"type":"call","rid":7})",  // wrong kinds
      R"({"type":1})",
      R"({"type":"hello","protocol":"1"})",
      R"({"type":"hello","protocol":1.0})",
      R"({"type":"hello","protocol":1e2})",
      R"({"type":"hello","protocol":9223372036854775808})",
      R"({"type":"notice","message":["x"]})",
      R"({"type":"call","name":{}})",
      "{\"type\":\"call\",\"rid\":\"\xff\"}",  // invalid UTF-8
  };
  for (const char* message : ignored)
    EXPECT_FALSE(decodeFrame(message)) << message;
}

TEST(FrameDecode, CallsDamagedOnlyInTheirUtf8AreReadForAnAnswer) {
  const std::string bytes = "bytes that are not valid UTF-8";
  const std::string lone = "an escaped lone UTF-16 surrogate";
  const struct {
    std::string message;
    std::string rid;
    std::string error;  // empty: not answered
  } cases[] = {
      {"{\"type\":\"call\",\"rid\":\"a\",\"name\":\"find_files\","
       "\"arguments\":{\"name\":\"\xff\"}}",
       "a", "bad arguments: invalid JSON: " + bytes},
      // An overlong slash, a cut sequence, an encoded surrogate.
      {"{\"type\":\"call\",\"rid\":\"b\",\"name\":\"x\",\"arguments\":"
       "[\"\xc0\xaf\",\"\xe2\x82\",\"\xed\xa0\x80\"]}",
       "b", "bad arguments: invalid JSON: " + bytes},
      {R"({"type":"call","rid":"c","name":"x","arguments":{"a":"\ud800"}})",
       "c", "bad arguments: invalid JSON: " + lone},
      {R"({"type":"call","rid":"d","name":"x","arguments":"\udc00\ud800x"})",
       "d", "bad arguments: invalid JSON: " + lone},
      {"{\"Type\":\"call\",\"RID\":\"e\",\"name\":\"sys\xfftem_info\"}", "e",
       "unknown tool: sys\xEF\xBF\xBDtem_info"},
      {"{\"type\":\"call\",\"rid\":\"f\",\"extra\":\"\xff\"}", "f",
       "bad call: invalid JSON: " + bytes},
      // The request id or the type damaged: nothing to answer.
      {"{\"type\":\"call\",\"rid\":\"g\xff\",\"arguments\":{}}", "", ""},
      {R"({"type":"call","rid":"\ud800","arguments":{}})", "", ""},
      {"{\"type\":\"ca\xffll\",\"rid\":\"h\"}", "", ""},
      // Other frames, and damage that leaves no JSON behind.
      {"{\"type\":\"notice\",\"message\":\"\xff\"}", "", ""},
      {"{\"type\":\"call\",\"rid\":\"i\",\xff}", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_FALSE(decodeFrame(c.message));
    auto d = decodeDamagedCall(c.message);
    if (c.error.empty()) {
      EXPECT_FALSE(d);
      continue;
    }
    ASSERT_TRUE(d);
    EXPECT_EQ(d->call.Type, "call");
    EXPECT_EQ(d->call.RID, c.rid);
    EXPECT_EQ(d->error, c.error);
  }
  // A call that is not damaged, and escapes that are fine: a pair, an
  // escaped backslash before a u.
  EXPECT_FALSE(decodeDamagedCall(R"({"type":"call","rid":"j"})"));
  EXPECT_FALSE(decodeDamagedCall(
      R"({"type":"call","rid":"k","arguments":"\ud83d\ude00 \\ud800"})"));
}

TEST(FrameDecode, TakesLargeValues) {
  std::string rid(200000, 'r');
  std::string args =
      "[" + std::string(500000, ' ') + "\"" + std::string(300000, 'a') + "\"]";
  auto f = decodeFrame(R"({"type":"call","rid":")" + rid + R"(","arguments":)" +
                       args + "}");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->RID, rid);
  EXPECT_EQ(f->Arguments, args);
}

TEST(FrameDecode, TakesArgumentsNestedAtAnyDepth) {
  // 1024 levels and more, up to a whole mebibyte of brackets; the tool's own
  // decoding judges them, and the frame writes back as it came.
  for (size_t depth : {1024, 5000, 524000}) {
    SCOPED_TRACE(depth);
    std::string args = std::string(depth, '[') + std::string(depth, ']');
    std::string message = R"({"type":"call","rid":"r","name":"disk_usage",)"
                          R"("arguments":)" +
                          args + "}";
    auto f = decodeFrame(message);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Name, "disk_usage");
    EXPECT_EQ(f->Arguments, args);
    auto written = encodeFrame(*f);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(written.value(), message);
    // One bracket short is still no frame.
    EXPECT_FALSE(decodeFrame(message.substr(0, message.size() - 2) + "}"));
  }
}

TEST(FrameDecode, ReadsBackWhatWasWritten) {
  const frame frames[] = {
      {.Type = "call",
       .RID = "r\"1",
       .Name = "find_files",
       .Arguments = R"({"name_pattern":"*.pdf","limit":5})"},
      {.Type = "result", .Result = textResult("ok\n"), .Protocol = -3},
      {.Type = "hello", .Protocol = 1, .OS = "darwin", .Host = "Мак"},
  };
  for (const frame& f : frames) {
    auto back = decodeFrame(encoded(f));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, f);
  }
}

TEST(FrameKeepAlive, OnlyTheFourBytesPongArePong) {
  EXPECT_TRUE(isPong("pong"));
  for (const char* other :
       {"Pong", "PONG", "pong\n", " pong", "pongs", "", "\"pong\"", "ping"})
    EXPECT_FALSE(isPong(other)) << other;
}

TEST(FrameRefusal, StatusesThatStandForCloseCodes) {
  const std::pair<int, int> cases[] = {{401, 4001}, {403, 4003}, {426, 4026},
                                       {500, 0},    {404, 0},    {101, 0},
                                       {0, 0}};
  for (const auto& [status, code] : cases)
    EXPECT_EQ(refusalCloseCode(status), code) << status;
}

}  // namespace
}  // namespace agent
