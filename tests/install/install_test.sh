#!/usr/bin/env bash
# install_test.sh BUILD_DIR CC PROGRAM.c [CFLAGS]: installs the build into a
# temporary prefix, checks what lands there, builds PROGRAM.c with
# `pkg-config --cflags --libs tobjlib` and runs it on a node and a disk made by
# the installed tobj (found through LD_LIBRARY_PATH, and through an rpath), and
# that a node it joins to a cluster loads the installed cluster manager library.
set -euo pipefail
build=$1 cc=$2 source=$3 extra=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tobj-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > "$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }
for f in bin/tobj bin/tobjnode bin/tobjmgr include/tobjlib.h share/man/man1/tobj.1 \
         share/man/man1/tobjnode.1 share/man/man1/tobjmgr.1 lib/systemd/system/tobjnode@.service \
         lib/systemd/system/tobjmgr@.service share/bash-completion/completions/tobj; do
    [[ -e $prefix/$f ]] || fail "$f is not installed"
done
for unit in tobjnode tobjmgr; do
    grep -q "^ExecStart=$prefix/bin/$unit --machine /%I\$" "$prefix/lib/systemd/system/$unit@.service" ||
        fail "the unit of $unit does not run the installed $unit"
done
for program in tobj tobjnode tobjmgr; do
    version=$("$prefix/bin/$program" --version) || fail "$program --version failed"
    [[ $version == "$program $("$prefix/bin/tobj" --version | cut -d' ' -f2)" && $version == *" 1."* ]] ||
        fail "$program --version printed: $version"
done
# Versioned libraries, the soname matching the major version of the .pc.
for library in tobjlib tobjplatform; do
    soname=$(readelf -d "$prefix/lib/lib$library.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
    [[ $soname == "lib$library.so.1" ]] || fail "lib$library.so has the soname '$soname'"
    [[ -f $prefix/lib/$soname && -L $prefix/lib/lib$library.so ]] || fail "lib$library.so is not a link to $soname"
done
grep -q '^\.SS "tobj disk create"' "$prefix/share/man/man1/tobj.1" || fail "tobj.1 lacks the commands"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
[[ $(pkg-config --modversion tobjlib) == 1.* ]] || fail "tobjlib.pc is not of version 1"
flags=$(pkg-config --cflags --libs tobjlib) || fail "pkg-config does not know tobjlib"
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror $extra "$source" -o "$work/inventory_count" $flags ||
    fail "the program does not build with: $flags"

# The installed tobj makes a node and a disk; the program finds its drives.
export TOBJ_MACHINE=$work/node
"$prefix/bin/tobj" machine init > /dev/null
"$prefix/bin/tobj" disk create "$work/disk.img" --size 8M --logical 2:2M > /dev/null
"$prefix/bin/tobj" machine add-disk "$work/disk.img" > /dev/null
out=$(LD_LIBRARY_PATH=$prefix/lib "$work/inventory_count")
expected="disk number 7
0 0 2097152 2097152
0 1 5242880 2097152"
[[ $out == "$expected" ]] || fail "the program printed:
$out
expected:
$expected"
# Without LD_LIBRARY_PATH when built with the prefix's libdir as its rpath (as
# the README says); GetLastError tells why a node that is not there gives no
# inventory (ERROR_PATH_NOT_FOUND).
libdir=$(pkg-config --variable=libdir tobjlib)
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror $extra "$source" -o "$work/inventory_rpath" $flags \
    -Wl,-rpath,"$libdir" || fail "the program does not build with an rpath"
out=$("$work/inventory_rpath") || fail "the program with an rpath failed: $out"
[[ $out == "$expected" ]] || fail "the program with an rpath printed: $out"
out=$(TOBJ_MACHINE=$work/no-such-node "$work/inventory_rpath") && fail "no inventory should be an exit 1"
[[ $out == "disk number 7
no inventory: error 3" ]] || fail "on a missing node the program printed: $out"
# A node that the installed tobj joins to a cluster loads the installed
# cluster manager library.
"$prefix/bin/tobj" cluster init "$work/cluster" > /dev/null
export TOBJ_MACHINE=$work/member
"$prefix/bin/tobj" machine init --cluster "$work/cluster" --address 127.0.0.2 --name n1 \
    --cm-source static > /dev/null
cmdll=$("$prefix/bin/tobj" reg get 'HKLM\SOFTWARE\TARVEX\OSD' CMDLL)
[[ $cmdll == "$prefix/lib/tobjlib/libtobjcm.so" ]] || fail "CMDLL of a joined node is $cmdll"
echo "install test: passed"
