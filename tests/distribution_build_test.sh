#!/usr/bin/env bash
# The source release built as Debian's debhelper builds it: unpacked where
# there is no git history and no SOURCE_DATE_EPOCH, configured with
# CMAKE_BUILD_TYPE=None, the install prefix /usr and the flags of
# dpkg-buildflags (hardening=+all; CPPFLAGS added to the compiler's, as
# debhelper adds them, since CMake reads no CPPFLAGS), built and run without
# a network, the program checked byte for byte (the dialogue test), then
# installed into DESTDIR, which must hold the program and its man page under
# usr/ and nothing else.
# Usage: tests/distribution_build_test.sh SOURCE_DIR   (status 77: skipped)
set -euo pipefail
if ! git -C "$1" rev-parse --git-dir >/dev/null 2>&1; then
  echo "not a git checkout: there is no source release to make here"
  exit 77
fi
if ! command -v dpkg-buildflags >/dev/null 2>&1; then
  echo "needs dpkg-buildflags (Debian's dpkg-dev; bash .ci/install-deps installs it)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=$("$1/packaging/source-tarball" "$work")
mkdir "$work/unpacked" "$work/root"
tar -xzf "$tarball" -C "$work/unpacked"
cd "$work/unpacked"/nagyszam-*
test ! -e .git

# No network where a namespace of its own can be had (as root).
offline=()
if unshare -n true 2>/dev/null; then
  offline=(unshare -n)
fi
unset SOURCE_DATE_EPOCH
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
obj=obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)

"${offline[@]}" cmake -S . -B "$obj" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_SYSCONFDIR=/etc -DCMAKE_INSTALL_LOCALSTATEDIR=/var \
  -DCMAKE_INSTALL_RUNSTATEDIR=/run -DCMAKE_INSTALL_LIBDIR="lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" \
  -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
  -DFETCHCONTENT_FULLY_DISCONNECTED=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >"$work/configure.log" ||
  { cat "$work/configure.log"; exit 1; }
"${offline[@]}" cmake --build "$obj" --target nagyszam nagyszam_man
"${offline[@]}" ctest --test-dir "$obj" -R '^dialogue$' --no-tests=error --output-on-failure
DESTDIR=$work/root cmake --install "$obj" >/dev/null

# The distribution's flags reached the program: hardening=+all links it
# with immediate binding, which a build of type None has from nowhere else.
readelf -d "$obj/nagyszam" | grep -q 'FLAGS.*BIND_NOW' ||
  { echo "the program was not linked with dpkg-buildflags' LDFLAGS"; exit 1; }
installed=$(cd "$work/root" && find . -mindepth 1 ! -type d | LC_ALL=C sort)
expected=$(printf './usr/bin/nagyszam\n./usr/share/man/man1/nagyszam.1.gz')
if [[ $installed != "$expected" ]]; then
  echo "installed:"
  echo "$installed"
  echo "expected:"
  echo "$expected"
  exit 1
fi
gzip -t "$work/root/usr/share/man/man1/nagyszam.1.gz"
echo "built, checked and installed from $(basename "$tarball") as debhelper builds it"
