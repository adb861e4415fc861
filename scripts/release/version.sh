#!/usr/bin/env bash
# Prints the program's version: the one in CMakeLists.txt's project(), which
# the program itself reports (--version) and the release files carry.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(vostrel-connect VERSION \([0-9][0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "no project version in CMakeLists.txt" >&2; exit 2; }
echo "$version"
