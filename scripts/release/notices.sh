#!/usr/bin/env bash
# Writes the licence notices of everything linked into the macOS program,
# one file per component, into FOLDER:
#
#   scripts/release/notices.sh FOLDER OPENSSL_TREE OPENSSL_VERSION \
#     SIMDJSON_TREE SIMDJSON_VERSION UTF8PROC_TREE UTF8PROC_VERSION ZIG_FOLDER
#
# Each file names the component, the Debian source package it was built
# from, and holds the licence text that package ships. Boost's text is kept
# in packaging/licenses; libc++, libc++abi and zig's runtime come with zig.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$1 ossl=$2 osslv=$3 sj=$4 sjv=$5 u8=$6 u8v=$7 zig=$8
mkdir -p "$out"

notice() { # FILE TITLE LICENCE_FILE...
  local file=$1 title=$2
  shift 2
  {
    echo "$title"
    echo
    cat "$@"
  } >"$out/$file"
}
notice OpenSSL.txt "OpenSSL ${osslv%-*}, from Debian 12's source package openssl $osslv." \
  "$ossl/LICENSE.txt"
notice simdjson.txt "simdjson ${sjv%-*}, from Debian 12's source package simdjson $sjv." \
  "$sj/LICENSE"
notice utf8proc.txt "utf8proc ${u8v%-*}, from Debian 12's source package utf8proc $u8v." \
  "$u8/LICENSE.md"
cp "$root/packaging/licenses/Boost.txt" "$out/Boost.txt"
notice libc++.txt "libc++ and libc++abi (LLVM), as the zig $(cat "$zig/package.json" |
  sed -n 's/.*"version": *"\([^"]*\)".*/\1/p') toolchain ships them." \
  "$zig/lib/libcxx/LICENSE.TXT"
notice zig-runtime.txt "zig's compiler runtime (compiler_rt), linked into every program zig builds." \
  "$zig/LICENSE"
