#pragma once
// Which agent this is: the program's version, as the start screen, the hello
// frame, --version and the tool documents show it. It is CMake's project
// version (VC_APP_VERSION, set by client/tools/CMakeLists.txt), the one the
// release files are named by. The computer's name is in
// platform/host/host_name.h.

#ifndef VC_APP_VERSION
#error "VC_APP_VERSION is set by the build (CMake's project version)"
#endif

namespace tools {

inline constexpr const char* kAppVersion = VC_APP_VERSION;

}  // namespace tools
