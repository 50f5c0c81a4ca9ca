#!/usr/bin/env bash
# The package at work, as root or as an ordinary user:
#   scripts/quickstart.sh [--build-dir DIR] [--no-build] [--no-demo] [--keep]
# Checks the packages of the main job (scripts/deps.sh main: installs nothing
# and needs no sudo when they are there), builds without the tests in DIR
# (default build/), then shows one node with a sample disk made by
# `tobj disk create` (three raw logical drives) and named by `tobj name`, and
# what tobj finds on it; then `tobj demo`, a whole cluster on this host for a
# few seconds (namespaced nodes with Corosync as root, loopback nodes
# otherwise), torn down again at its end. Its files go to a fresh folder under
# $TMPDIR (or /tmp), removed at the end unless --keep; either way it says so.
# --no-build uses the programs already built in DIR; --no-demo leaves the
# demo out.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
build=yes
demo=yes
keep=no
while [ $# -gt 0 ]; do
  case $1 in
    --build-dir) [ $# -ge 2 ] || { echo "quickstart: --build-dir needs a folder" >&2; exit 2; }
                 build_dir=$2; shift ;;
    --no-build) build=no ;;
    --no-demo) demo=no ;;
    --keep) keep=yes ;;
    *) echo "quickstart: unknown option '$1' (options: --build-dir DIR, --no-build, --no-demo, --keep)" >&2
       exit 2 ;;
  esac
  shift
done

bash scripts/deps.sh main
if [ $build = yes ]; then
  bash scripts/build.sh "$build_dir" -DBUILD_TESTING=OFF
fi
TOBJ=$(cd "$build_dir" && pwd)/bin/tobj
if [ ! -x "$TOBJ" ]; then
  echo "quickstart: no tobj in $build_dir/bin (build it, or leave out --no-build)" >&2
  exit 1
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tobj-quickstart-XXXXXX")
finish() {
  if [ $keep = yes ]; then
    echo "quickstart: its files are kept in $WORK (remove them with: rm -r $WORK)"
  else
    rm -rf "$WORK"
    echo "quickstart: its files in $WORK are removed"
  fi
}
trap finish EXIT
echo "quickstart: files in $WORK"

IMAGE=$WORK/shared-disk.img
NODE=$WORK/node
tobj() { "$TOBJ" --machine "$NODE" "$@"; }

echo
echo "\$ tobj disk create $IMAGE --size 64M --logical 3:16M"
"$TOBJ" disk create "$IMAGE" --size 64M --logical 3:16M
echo
echo "\$ tobj machine init; tobj machine add-disk $IMAGE   # node $NODE"
tobj machine init
tobj machine add-disk "$IMAGE"
echo
echo "\$ tobj name PhysicalDrive0 0 sample-data"
tobj name PhysicalDrive0 0 sample-data
echo
echo "\$ tobj list"
tobj list
echo
echo "\$ tobj scan PhysicalDrive0"
tobj scan PhysicalDrive0
echo
echo "\$ tobj links"
tobj links
echo
echo "\$ cat $NODE/bin/tobj.log   # the library's diagnostic log"
cat "$NODE/bin/tobj.log"

if [ $demo = yes ]; then
  echo
  echo "\$ tobj demo   # three nodes on this host that share two disks, torn down at the end"
  "$TOBJ" demo --dir "$WORK/demo"
fi
