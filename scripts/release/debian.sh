#!/usr/bin/env bash
# Builds the Debian package dist/vostrel-connect_VERSION_amd64.deb from this
# checkout, as Debian's own tools would lay it out:
#   /usr/bin/vostrel-connect                     optimised build, stripped
#   /usr/share/man/man1/vostrel-connect.1.gz     packaging/vostrel-connect.1
#   /usr/share/doc/vostrel-connect/copyright     packaging/debian/copyright
#   /usr/share/doc/vostrel-connect/changelog.gz  one entry for this version
#   /usr/share/doc/vostrel-connect/README.md
# The compiler flags are Debian's alone (dpkg-buildflags, all hardening on,
# CMake's build type None as Debian's CMake helper sets it), with NDEBUG as
# in the macOS program, and warnings are errors as in every build; the
# control file is made by dpkg-gencontrol from packaging/debian/control, its
# Depends by dpkg-shlibdeps from the binary. The version is CMake's project
# version, with no Debian revision: the package is native.
#
# Settings (environment):
#   VC_RELAY_HOST   the built-in relay host (CMake's VC_RELAY_HOST), if set
# Build folder: build-release.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
version=$("$(dirname "$0")/version.sh")
jobs=$(nproc)
build=$root/build-release
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH=$epoch

# --- The program.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
relay=()
[ -n "${VC_RELAY_HOST:-}" ] && relay=(-DVC_RELAY_HOST="$VC_RELAY_HOST")
launcher=()
# ccache keeps the objects between runs, in any checkout (see macos.sh).
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR=$root
fi
echo "== Linux, release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=None -DVC_WERROR=ON \
  -DVC_BUILD_TESTS=OFF -DVC_BUILD_BENCH=OFF "${relay[@]}" "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$cppflags -DNDEBUG $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  >/dev/null
nice cmake --build "$build" -j"$jobs" --target vostrel-connect

# --- The package tree.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
pkg=$work/debian/vostrel-connect
doc=$pkg/usr/share/doc/vostrel-connect
umask 022
mkdir -p "$pkg/DEBIAN" "$pkg/usr/bin" "$pkg/usr/share/man/man1" "$doc" "$work/debian"
# As dh_strip does: no symbols, no .comment or .note sections.
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  -o "$pkg/usr/bin/vostrel-connect" "$build/vostrel-connect"
chmod 755 "$pkg/usr/bin/vostrel-connect"
sed "s/@VERSION@/$version/g" "$root/packaging/vostrel-connect.1" |
  gzip -9n >"$pkg/usr/share/man/man1/vostrel-connect.1.gz"
cp "$root/packaging/debian/copyright" "$doc/copyright"
cp "$root/README.md" "$doc/README.md"

# A native package's changelog: one entry, dated by the last commit.
cp "$root/packaging/debian/control" "$work/debian/control"
maintainer=$(sed -n 's/^Maintainer: //p' "$root/packaging/debian/control")
cat >"$work/debian/changelog" <<EOF
vostrel-connect ($version) unstable; urgency=medium

  * Release $version.

 -- $maintainer  $(date -R -u -d "@$epoch")
EOF
gzip -9n <"$work/debian/changelog" >"$doc/changelog.gz"

# Depends from the binary's own needs, then the control file.
(
  cd "$work"
  # -e takes its file in the same word: "-e FILE" would add an empty name.
  dpkg-shlibdeps -Tdebian/substvars -edebian/vostrel-connect/usr/bin/vostrel-connect
  dpkg-gencontrol -pvostrel-connect -P"$pkg" -Tdebian/substvars \
    -cdebian/control -ldebian/changelog
)
(cd "$pkg" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 644 "$pkg/DEBIAN/md5sums" "$pkg/DEBIAN/control"
find "$pkg" -exec touch -h -d "@$epoch" {} +

mkdir -p "$root/dist"
out=$root/dist/vostrel-connect_${version}_amd64.deb
dpkg-deb --root-owner-group -Zxz --build "$pkg" "$out.tmp" >/dev/null
mv -f "$out.tmp" "$out"
echo "== dist/$(basename "$out")"
