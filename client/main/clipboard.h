#pragma once
// The system clipboard, through the system's clipboard programs: macOS's
// pbcopy; on a Linux desktop wl-copy (Wayland) or xclip or xsel (X11). Each is
// run by its full path and given the text on its standard input, never on a
// command line. Safe from several threads.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace agent {

inline constexpr const char* kClipboardProgram = "/usr/bin/pbcopy";

// How long a Linux clipboard program may take. One that doesn't end by then (no
// display answering) is killed. The key is then shown to be copied by hand.
inline constexpr std::chrono::seconds kDesktopClipboardLimit{3};

// A program that puts its standard input on the clipboard.
struct ClipboardProgram {
  std::string path;  // full path
  std::vector<std::string> args;
  // How long it may run; none: as long as it takes.
  std::optional<std::chrono::milliseconds> limit;
  friend bool operator==(const ClipboardProgram&,
                         const ClipboardProgram&) = default;
};

// The clipboard programs of this system, in the order to try them. Empty when
// there is none (a Linux console without a desktop session).
std::vector<ClipboardProgram> clipboardPrograms();

// The clipboard programs of a Linux desktop session, in `binDir`, in the order
// to try them. wl-copy comes first when `waylandDisplay` is not empty. Then,
// when `x11Display` is not empty, xclip and xsel. Only programs that are there
// and can be run are named; each has `limit`. Portable, so it is tested
// everywhere.
std::vector<ClipboardProgram> desktopClipboardPrograms(
    std::string_view waylandDisplay, std::string_view x11Display,
    const std::string& binDir, std::chrono::milliseconds limit);

// Puts `text` on the clipboard with the first of `programs` that takes it. One
// that can't be started, doesn't end with status 0 or runs out of time gives
// way to the next. The text goes exactly on standard input; what the program
// writes is discarded. Fails when none took it, or there is none.
base::Status copyToClipboard(
    const std::string& text,
    const std::vector<ClipboardProgram>& programs = clipboardPrograms());

// The same with one program, run without arguments or a time limit.
base::Status copyToClipboard(const std::string& text,
                             const std::string& program);

// Ends every clipboard program still running, with its process group, as its
// time limit would. The copy then fails. Returns once they are gone, or after
// `wait`. The agent calls it as it quits, so that none is left behind without
// its parent. Copies started later run as usual. What a finished program left
// behind to serve the clipboard stays. It holds what was copied, and its group
// may by then be another's.
void endClipboardPrograms(
    std::chrono::milliseconds wait = std::chrono::seconds(2));

}  // namespace agent
