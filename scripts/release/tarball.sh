#!/usr/bin/env bash
# Packs FOLDER/NAME into OUTPUT (.tar.gz) the same way each time: names in
# order, owner root, times from the last commit, no gzip time stamp.
#
#   scripts/release/tarball.sh FOLDER NAME OUTPUT
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
folder=$1 name=$2 output=$3
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
tar -C "$folder" --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$epoch" --mode='u+rwX,go+rX,go-w' -cf - "$name" | gzip -9n >"$output.tmp"
mv -f "$output.tmp" "$output"
