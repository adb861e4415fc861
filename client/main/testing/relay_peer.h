#pragma once
// Test support: the relay's side of a link to the agent, on top of the test
// relay's driver (tests/relay/relay_driver.h): the messages the agent sent,
// its result frames, and the texts inside them. One thread at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "tests/relay/relay_driver.h"

namespace agent::testing {

using namespace std::chrono_literals;

inline json::Value parseJson(const std::string& text) {
  auto v = json::parse(text);
  return v.ok() ? std::move(v).value() : json::Value();
}

inline std::string compactJson(const json::Value& v) {
  auto text = json::writeCompact(v);
  return text.ok() ? text.value() : "";
}

// The next message the agent sent, keep-alive pings skipped; empty when none
// came within the limit.
inline std::string nextMessage(testrelay::Relay& relay,
                               std::chrono::milliseconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    auto m = relay.next("message", std::max(left, 0ms));
    if (!m) return "";
    std::string data = testrelay::text(*m, "data");
    if (data != "ping") return data;
  }
}

// Every frame the agent sent until the result for `rid`, that result last
// (null when it did not come in time).
inline std::vector<json::Value> framesUntilResult(testrelay::Relay& relay,
                                                  const std::string& rid) {
  std::vector<json::Value> frames;
  for (;;) {
    std::string m = nextMessage(relay);
    if (m.empty()) {
      ADD_FAILURE() << "no result for " << rid;
      frames.emplace_back();
      return frames;
    }
    frames.push_back(parseJson(m));
    if (testrelay::text(frames.back(), "type") == "result" &&
        testrelay::text(frames.back(), "rid") == rid)
      return frames;
  }
}

// Sends a call of an unknown tool and returns every frame the agent sent
// until its result, that result last. The round trip shows that the link
// works and that every message sent before it has been read.
inline std::vector<json::Value> roundTrip(testrelay::Relay& relay,
                                          const std::string& rid) {
  if (!relay.command("call " + rid + " nope").ok()) return {json::Value()};
  return framesUntilResult(relay, rid);
}

// The one text item of a result frame, and its error flag.
inline std::string resultText(const json::Value& frame) {
  const auto& content =
      testrelay::member(testrelay::member(frame, "result"), "content");
  if (!content.is<json::Array>() || content.as<json::Array>().empty())
    return "";
  return testrelay::text(content.as<json::Array>()[0], "text");
}
inline bool resultIsError(const json::Value& frame) {
  const auto& flag =
      testrelay::member(testrelay::member(frame, "result"), "isError");
  return flag.is<bool>() && flag.as<bool>();
}

// The console texts of a move_to_trash question about one five-byte file,
// and of its endings.
inline constexpr const char* kTrashPrompt =
    "  Разрешить? Введите y и Enter (да) или n (нет). Через минуту без ответа "
    "— нет.\n  > ";
inline std::string trashQuestion(const std::string& name) {
  return "\a\n  ──────── ВОПРОС ОТ АГЕНТА ────────\n  Агент хочет "
         "переместить в корзину 1 файл(ов), всего 5 B:\n   • " +
         name + " (5 B)\n" + kTrashPrompt;
}
inline constexpr const char* kReprompt = "  Введите y или n: ";
inline constexpr const char* kWithdrawn =
    "\n  Вопрос снят: агент больше не ждёт ответа. Ничего не изменено.\n";
inline constexpr const char* kTimedOut =
    "\n  Время вышло. Ничего не изменено.\n";
// The result text of a move_to_trash call that was not confirmed.
inline constexpr const char* kTrashDeclined =
    "The person did not confirm on the computer (declined, no answer within a "
    "minute, or another question was already waiting there). Nothing was "
    "moved.";

}  // namespace agent::testing
