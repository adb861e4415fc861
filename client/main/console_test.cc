#include "client/main/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace agent {
namespace {

TEST(NoticeLine, OneLineEscapedAndCutShortOfTheWidth) {
  struct Case {
    std::string message;
    size_t columns;
    std::string line;
  };
  const std::string long80(80, 'x');
  const Case cases[] = {
      {"x", 80, "  x\n"},
      {"Сервер обновится в 23:00", 80, "  Сервер обновится в 23:00\n"},
      // 77 columns fit after the indent, the last column stays free.
      {std::string(77, 'a'), 80, "  " + std::string(77, 'a') + "\n"},
      {std::string(78, 'a'), 80, "  " + std::string(76, 'a') + "…\n"},
      {long80, 40, "  " + std::string(36, 'x') + "…\n"},
      {std::string(20, 'x'), 3, "  " + std::string(6, 'x') + "…\n"},
      // Two columns a character.
      {std::string(30, ' ') + "日本語", 36,
       "  " + std::string(30, ' ') + "日…\n"},
      // Escapes count as what they show.
      {"a\r\nb\u202ec\u2028", 80, "  a\\r\\nb\\u202ec\\u2028\n"},
      {"line one\nline two", 12, "  line one…\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(noticeLine(c.message, c.columns), c.line)
        << c.message << " " << c.columns;
}

// The width comes from the terminal the console writes to.
TEST(Console, NoticesFitTheTerminalsWidth) {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct winsize ws {};
  ws.ws_col = 30;
  ws.ws_row = 10;
  ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &ws), 0);
  {
    Console console(slave);
    console.notice(std::string(100, 'z'));
  }
  char buf[256];
  ssize_t n = ::read(master, buf, sizeof buf);
  ASSERT_GT(n, 0);
  // The terminal turns the line end into "\r\n".
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)),
            "  " + std::string(26, 'z') + "…\r\n");
  ::close(slave);
  ::close(master);
}

TEST(Console, EmptyNoticeShowsNothing) {
  Console console = Console::capture();
  console.notice("");
  console.ask("?");
  console.notice("");
  console.answered("!\n");
  EXPECT_EQ(console.captured(), "?!\n");
}

}  // namespace
}  // namespace agent
