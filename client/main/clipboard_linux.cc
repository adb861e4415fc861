// On Linux the desktop session says which clipboard programs can reach the
// clipboard. WAYLAND_DISPLAY names a Wayland one, DISPLAY an X11 one; under
// XWayland both are set. Without either, as on a text console or over ssh,
// there is no clipboard to put the key on.

#include <cstdlib>

#include "client/main/clipboard.h"

namespace agent {
namespace {

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

std::vector<ClipboardProgram> clipboardPrograms() {
  return desktopClipboardPrograms(env("WAYLAND_DISPLAY"), env("DISPLAY"),
                                  "/usr/bin", kDesktopClipboardLimit);
}

}  // namespace agent
