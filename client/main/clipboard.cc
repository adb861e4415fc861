#include "client/main/clipboard.h"

#include <unistd.h>

#include "platform/process/process.h"

namespace agent {

std::vector<ClipboardProgram> desktopClipboardPrograms(
    std::string_view waylandDisplay, std::string_view x11Display,
    const std::string& binDir, std::chrono::milliseconds limit) {
  struct Candidate {
    bool session;
    const char* name;
    std::vector<std::string> args;
  };
  const Candidate candidates[] = {
      // wl-copy copies the text as it is, with no line end trimmed.
      {!waylandDisplay.empty(), "wl-copy", {}},
      {!x11Display.empty(), "xclip", {"-selection", "clipboard", "-in"}},
      {!x11Display.empty(), "xsel", {"--clipboard", "--input"}},
  };
  std::vector<ClipboardProgram> programs;
  for (const Candidate& c : candidates) {
    std::string path = binDir + "/" + c.name;
    if (c.session && ::access(path.c_str(), X_OK) == 0)
      programs.push_back({std::move(path), c.args, limit});
  }
  return programs;
}

base::Status copyToClipboard(const std::string& text,
                             const std::vector<ClipboardProgram>& programs) {
  base::Status last =
      base::Error::notFound("no clipboard program for this session");
  for (const ClipboardProgram& program : programs) {
    platform::ProcessSpec job{program.path, program.args, text};
    // xclip, xsel and wl-copy leave a child behind that serves the text, and
    // it keeps the output streams it was given.
    job.discardOutput = true;
    base::Context background;
    if (program.limit) {
      base::CancelSource bounded(background, *program.limit);
      last = platform::runProcess(bounded.context(), job).status;
    } else {
      last = platform::runProcess(background, job).status;
    }
    if (last.ok()) return last;
  }
  return last;
}

base::Status copyToClipboard(const std::string& text,
                             const std::string& program) {
  return copyToClipboard(text, {ClipboardProgram{program, {}, std::nullopt}});
}

}  // namespace agent
