#!/usr/bin/env bash
# Builds the release files into dist/:
#   vostrel-connect-VERSION-macos.tar.gz   scripts/release/macos.sh
#   vostrel-connect_VERSION_amd64.deb      scripts/release/debian.sh
#   SHA256SUMS                             of the two
# VERSION is CMakeLists.txt's project version (scripts/release/version.sh).
# scripts/release/check.sh checks them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$("$root/scripts/release/version.sh")
rm -rf "$root/dist"
"$root/scripts/release/macos.sh"
"$root/scripts/release/debian.sh"
cd "$root/dist"
sha256sum "vostrel-connect-$version-macos.tar.gz" "vostrel-connect_${version}_amd64.deb" >SHA256SUMS
ls -l
