#!/usr/bin/env bash
# package_test.sh BUILD_DIR CC PROGRAM.c [CFLAGS]: makes the Debian packages of
# the build with CPack (from its install, no second build), checks their
# control fields and files, simulates their install by apt, unpacks both into a scratch root (dpkg-deb -x), runs
# the unpacked tobj on a node and a disk, builds PROGRAM.c against the unpacked
# -dev package with pkg-config, and has lintian check both when it is there.
set -euo pipefail
build=$1 cc=$2 source=$3 extra=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tobj-package-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
version=$("$build/bin/tobj" --version | cut -d' ' -f2)
arch=$(dpkg --print-architecture)
main=$work/out/tobjlib_${version}-1_${arch}.deb
dev=$work/out/tobjlib-dev_${version}-1_${arch}.deb
[[ -f $main && -f $dev ]] || fail "no tobjlib_*.deb and tobjlib-dev_*.deb in: $(ls "$work/out")"

depends=$(dpkg-deb -f "$main" Depends)
for needed in libc6 libsqlite3-0 libsodium23 libsystemd0 libcmap4 libquorum5 libcpg4 libsmartcols1; do
    tr ',' '\n' <<< "$depends" | awk '{ print $1 }' | grep -qx "$needed" ||
        fail "tobjlib does not depend on $needed: $depends"
done
[[ $(dpkg-deb -f "$dev" Depends) == "tobjlib (= ${version}-1)" ]] ||
    fail "tobjlib-dev depends on: $(dpkg-deb -f "$dev" Depends)"
dpkg-deb --ctrl-tarfile "$main" | tar -xO ./shlibs | grep -qx "libtobjlib 1 tobjlib (= ${version}-1)" ||
    fail "tobjlib has no shlibs line for libtobjlib.so.1"

# What `apt install ./tobjlib_*.deb` would do, simulated: every dependency is
# one that apt can satisfy here.
if command -v apt-get > /dev/null; then
    apt-get -s -q install "$main" "$dev" > "$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt cannot install the packages"; }
    grep -q "^Conf tobjlib " "$work/apt.log" || { cat "$work/apt.log"; fail "apt would not configure tobjlib"; }
fi

root=$work/root
dpkg-deb -x "$main" "$root"
dpkg-deb -x "$dev" "$root"
for f in usr/bin/tobj usr/bin/tobjnode usr/bin/tobjmgr usr/lib/libtobjlib.so.1 \
         usr/lib/libtobjplatform.so.1 usr/lib/tobjlib/libtobjcm.so \
         usr/lib/systemd/system/tobjnode@.service usr/lib/systemd/system/tobjmgr@.service \
         usr/share/man/man1/tobj.1.gz usr/share/man/man1/tobjnode.1.gz usr/share/man/man1/tobjmgr.1.gz \
         usr/share/bash-completion/completions/tobj \
         usr/share/doc/tobjlib/copyright usr/share/doc/tobjlib-dev/copyright \
         usr/include/tobjlib.h usr/include/tobjlib-platform/windows.h usr/lib/libtobjlib.so \
         usr/lib/pkgconfig/tobjlib.pc; do
    [[ -e $root/$f ]] || fail "$f is not in the packages"
done
if dpkg-deb -c "$main" | grep -q 'usr/include\|\.pc$\|libtobjlib\.so$'; then
    fail "tobjlib holds what belongs to tobjlib-dev"
fi
grep -qx 'ExecStart=/usr/bin/tobjmgr --machine /%I' "$root/usr/lib/systemd/system/tobjmgr@.service" ||
    fail "the packaged unit of tobjmgr does not run /usr/bin/tobjmgr"

# The unpacked tobj (which finds the unpacked libraries) on a node and a disk.
tobj=$root/usr/bin/tobj
[[ $("$tobj" --version) == "tobj $version" ]] || fail "the unpacked tobj says: $("$tobj" --version)"
export TOBJ_MACHINE=$work/node
"$tobj" machine init > /dev/null || fail "the unpacked tobj cannot make a node"
"$tobj" disk create "$work/disk.img" --size 8M --logical 2:2M > /dev/null || fail "no disk"
"$tobj" machine add-disk "$work/disk.img" > /dev/null || fail "the node does not take the disk"
eligible=$("$tobj" list | awk 'NR > 1 && $7 == "yes"' | wc -l)
[[ $eligible == 2 ]] || fail "the unpacked tobj lists $eligible eligible partitions: $("$tobj" list)"

# A program built against the unpacked -dev package (its .pc finds its prefix).
flags=$(PKG_CONFIG_PATH=$root/usr/lib/pkgconfig pkg-config --cflags --libs tobjlib)
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror $extra "$source" -o "$work/inventory_count" $flags ||
    fail "the program does not build with: $flags"
out=$(LD_LIBRARY_PATH=$root/usr/lib "$work/inventory_count") || fail "the program failed: $out"
[[ $(wc -l <<< "$out") == 3 ]] || fail "the program printed: $out"

if command -v lintian > /dev/null; then
    # Errors fail the test; the placeholder Maintainer address is the one
    # error left to whoever builds the packages for others (TOBJ_PACKAGE_MAINTAINER).
    lintian --fail-on error --suppress-tags bogus-mail-host,bogus-mail-host-in-debian-changelog \
        "$main" "$dev" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log"; fail "lintian found errors"; }
    grep -v '^running with root privileges' "$work/lintian.log" || true
else
    echo "package test: lintian is not installed: the packages are not linted"
fi
echo "package test: passed"
