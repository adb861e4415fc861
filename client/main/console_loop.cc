#include "client/main/app.h"
#include "client/main/line_reader.h"

namespace agent {

void app::readStdin(int fd) {
  readLines(fd, lines);
}

void app::consoleLoop(const base::Context& interrupt) {
  for (;;) {
    auto line = lines.take(interrupt);
    if (!line.ok()) return;
    bool asking;
    {
      std::lock_guard<std::mutex> g(mu);
      asking = pending;
    }
    if (asking) {
      // Dropped when the question has not taken the previous line yet.
      (void)answers.offer(std::move(line).value());
      continue;
    }
    command(interrupt, line.value());
  }
}

}  // namespace agent
