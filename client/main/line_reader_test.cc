#include "client/main/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace agent {
namespace {

TEST(NormalizeLine, LowerCasesByUnicodeAndTrimsUnicodeSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Q  ", "q"},
      {"NEW", "new"},
      {"НОВЫЙ", "новый"},
      {"\xc2\xa0Д\u3000", "д"},  // no-break space and ideographic space
      {"\t Yes Please \r", "yes please"},
      {"   ", ""},
      {"Ёж", "ёж"},
      {std::string("A\xff"
                   "B"),
       std::string("a\xff"
                   "b")},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(normalizeLine(in), want) << in;
}

struct Fed {
  std::vector<std::string> lines;
};

// Feeds `input` through a pipe and collects what the reader puts out.
Fed feed(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  base::Queue<std::string> q(1000);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = ::write(fds[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  readLines(fds[0], q);
  writer.join();
  ::close(fds[0]);
  Fed out;
  while (auto l = q.poll()) out.lines.push_back(*l);
  return out;
}

TEST(ReadLines, SplitsAtLineFeedsDroppingOneCarriageReturn) {
  auto out = feed("A\r\nb\r\r\n\nlast");
  EXPECT_EQ(out.lines, (std::vector<std::string>{"a", "b", "", "last"}));
}

TEST(ReadLines, ALineTooLongForTheBufferStopsTheReader) {
  std::string fits(kMaxLineBytes - 1, 'x');
  auto ok = feed(fits + "\nnext\n");
  ASSERT_EQ(ok.lines.size(), 2u);
  EXPECT_EQ(ok.lines[1], "next");

  auto stopped = feed("first\n" + std::string(kMaxLineBytes, 'x') + "\nnext\n");
  EXPECT_EQ(stopped.lines, std::vector<std::string>{"first"});
}

}  // namespace
}  // namespace agent
