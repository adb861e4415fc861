# CMake toolchain for building the agent for macOS on Linux with zig c++
# (clang with macOS 11-13 headers, libc++ and libSystem stubs).
# scripts/macos-build.sh installs zig, writes the compiler wrappers and the
# library stubs, and passes:
#   VC_MACOS_ARCH   aarch64 or x86_64
#   VC_MACOS_TOOLS  folder with the wrappers (cc, c++, ar, ranlib)
#   VC_MACOS_SDK    folder with include/ (Boost, OpenSSL and simdjson headers)
#                   and lib/ (the .tbd stubs)
set(CMAKE_SYSTEM_NAME Darwin)
# Darwin 22 is macOS 13, the version zig targets.
set(CMAKE_SYSTEM_VERSION 22.0)
set(CMAKE_SYSTEM_PROCESSOR ${VC_MACOS_ARCH})

# try_compile projects read this file again and need the same settings.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VC_MACOS_ARCH VC_MACOS_TOOLS VC_MACOS_SDK)

set(CMAKE_C_COMPILER ${VC_MACOS_TOOLS}/cc)
set(CMAKE_CXX_COMPILER ${VC_MACOS_TOOLS}/c++)
set(CMAKE_AR ${VC_MACOS_TOOLS}/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VC_MACOS_TOOLS}/ranlib CACHE FILEPATH "")

# The wrappers choose the target and its macOS version; CMake must not add
# -arch, -isysroot or -mmacosx-version-min (the top CMakeLists.txt sets a
# deployment target before this file is read, hence FORCE).
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "" FORCE)

# The headers of Debian's Boost and OpenSSL sit beside Linux's C headers in
# /usr/include, which must stay out of a macOS build; the SDK folder links to
# them alone. -isystem, as /usr/include would be, keeps their warnings out.
set(CMAKE_C_FLAGS_INIT "-isystem ${VC_MACOS_SDK}/include")
set(CMAKE_CXX_FLAGS_INIT "-isystem ${VC_MACOS_SDK}/include")

# Libraries come from the stubs only, never from the host.
set(CMAKE_FIND_ROOT_PATH ${VC_MACOS_SDK})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
