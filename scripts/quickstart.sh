#!/usr/bin/env bash
# Installs what is needed, builds, and shows the package at work: first one
# node with a sample disk made on the spot by sfdisk (an extended partition with
# three logical drives of type 6, one stamped with a link name, one formatted by
# mkntfs) and what tobj finds on it; then `tobj demo`, a whole cluster on this
# host for a few seconds (namespaced nodes with Corosync as root, loopback nodes
# otherwise), torn down again at its end.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
bash scripts/build.sh build
TOBJ=$PWD/build/bin/tobj

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tobj-quickstart-XXXXXX")
IMAGE=$WORK/shared-disk.img
NODE=$WORK/node
echo "quickstart: sample disk $IMAGE"
truncate -s 64M "$IMAGE"
sfdisk --quiet --no-reread --no-tell-kernel "$IMAGE" <<'LAYOUT'
label: dos
label-id: 0x5eed0001
start=2048, size=129024, type=5
start=4096, size=16384, type=6
start=22528, size=16384, type=6
start=40960, size=16384, type=6
LAYOUT

# A link stamp in the first EBR (sector 2048): "TVXLINK" and the name; the rest
# of the 136-byte stamp is already zero.
printf 'TVXLINKsample-data' | dd of="$IMAGE" bs=1 seek=$((2048 * 512)) conv=notrunc status=none

# The third logical drive carries NTFS, so it is not a raw partition.
truncate -s $((16384 * 512)) "$WORK/ntfs.img"
mkntfs --quiet -F -f -Q -s 512 -p 40960 -H 255 -S 63 "$WORK/ntfs.img" >/dev/null 2>&1
dd if="$WORK/ntfs.img" of="$IMAGE" bs=512 seek=40960 conv=notrunc status=none
rm -f "$WORK/ntfs.img"

echo "quickstart: node $NODE"
"$TOBJ" --machine "$NODE" machine init
"$TOBJ" --machine "$NODE" machine add-disk "$IMAGE"
echo
echo "\$ tobj list"
"$TOBJ" --machine "$NODE" list
echo
echo "\$ tobj scan PhysicalDrive0"
"$TOBJ" --machine "$NODE" scan PhysicalDrive0
echo
echo "\$ cat $NODE/bin/tobj.log   # the library's diagnostic log"
cat "$NODE/bin/tobj.log"

echo
echo "\$ tobj demo   # three nodes on this host that share two disks, torn down at the end"
"$TOBJ" demo
