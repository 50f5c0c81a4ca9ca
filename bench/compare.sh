#!/usr/bin/env bash
# Measures tobj beside the reference programs of the inventory on images made
# for the purpose, in pairs run in turn (bench/pair.py: medians of the wall
# times and of the pairwise ratios), and prints a table. Exits 1 when a ratio
# misses its goal by more than half again. Usage: bench/compare.sh [BUILD_DIR] [REFERENCE_DIR]
# BUILD_DIR holds a built tobj (default: build); REFERENCE_DIR the reference
# programs' sources (default: ../shared/bench from the checkout). As root, list and scan are
# also measured on loop devices over the same images, read unbuffered
# (O_DIRECT) as block devices are, against the bound in the same mode; the
# loop devices are detached by their paths at the end.
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
REF=${2:-$(cd "$HERE/../.." && pwd)/shared/bench}
TOBJ=$BUILD/bin/tobj
RUNS=${RUNS:-9}
# Whole demos timed (median), and the notification pass's cluster sizes.
DEMO_RUNS=${DEMO_RUNS:-3}
# PIN=CPU runs the pairs on that one processor (taskset), so that both
# commands of a pair meet the same neighbours on a shared host.
PIN=${PIN:-}
NOTIFY_SIZES=${NOTIFY_SIZES:-16,32,64}
NOTIFY=$BUILD/bench/tobj_notify_bench
progress() { echo "compare.sh: $*" >&2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tobj-compare.XXXXXX")
LOOPS=()
cleanup() {
    local device
    for device in "${LOOPS[@]}"; do
        losetup -d "$device" || echo "compare.sh: could not detach $device" >&2
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$BUILD/bench-ref"
cc -O2 -o "$BUILD/bench-ref/lowerbound" "$REF/lowerbound.c"
cc -O2 -o "$BUILD/bench-ref/blkidpeer" "$REF/blkidpeer.c" -lblkid
LOWER=$BUILD/bench-ref/lowerbound
BLKID=$BUILD/bench-ref/blkidpeer

# A node NAME holding N images of M logical drives each, every EVERY-th drive
# stamped with a name (default: every other one).
make_node() {
    local name=$1 n=$2 m=$3 every=${4:-2}
    python3 "$HERE/make_images.py" "$WORK/$name-img" "$n" "$m" "$every"
    "$TOBJ" --machine "$WORK/$name" machine init >/dev/null
    for image in "$WORK/$name-img"/*.img; do
        "$TOBJ" --machine "$WORK/$name" machine add-disk "$image" >/dev/null
    done
}
images() { echo "$WORK/$1-img"/*.img; }

# A node NAME whose disks are loop devices over the images of node SOURCE, one
# each (as a host sees a LUN); their paths go to $WORK/NAME.devices. False when
# a device can't be attached.
loop_node() {
    local name=$1 source=$2 image device
    "$TOBJ" --machine "$WORK/$name" machine init >/dev/null
    : >"$WORK/$name.devices"
    for image in "$WORK/$source-img"/*.img; do
        device=$(losetup -f --show "$image") || return 1
        LOOPS+=("$device")
        echo "$device" >>"$WORK/$name.devices"
        "$TOBJ" --machine "$WORK/$name" machine add-disk "$device" >/dev/null
    done
}
devices() { tr '\n' ' ' <"$WORK/$1.devices"; }

progress "making the benchmark images and nodes"
make_node d64 64 64
make_node d256 256 64
make_node s1000 1 1000
make_node s2000 1 2000
make_node s4000 1 4000
direct=""
if [ "$(id -u)" != 0 ]; then
    direct="not root: no loop devices"
elif ! loop_node d64dev d64 || ! loop_node s4000dev s4000; then
    direct="loop devices could not be attached"
fi

# Regeneration nodes: every drive named, 64 to a disk. After one regeneration
# the links are in place (and the disk registry keeps drive letters off); a boot
# then leaves the DOS device table without them, and that state is kept as a
# copy of the database, put back before each run from an empty table.
for p in 1024 2048 4096; do
    make_node r$p $((p / 64)) 64 1
    "$TOBJ" --machine "$WORK/r$p" regen >/dev/null
    cp -r "$WORK/r$p" "$WORK/e$p"
    "$TOBJ" --machine "$WORK/e$p" machine boot >/dev/null
    python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).execute("PRAGMA wal_checkpoint(TRUNCATE)")' \
        "$WORK/e$p/machine.db"
    cp "$WORK/e$p/machine.db" "$WORK/e$p.db"
done
# A run from an empty table: the copy put back, then tobj regen. Its pair runs
# tobj list behind the same copying, so that both pay for it. Each is a script,
# since the commands are split into words without a shell.
for p in 1024 2048 4096; do
    restore="cp $WORK/e$p.db"
    printf '%s\n' "$restore $WORK/e$p/machine.db" \
        "rm -f $WORK/e$p/machine.db-wal $WORK/e$p/machine.db-shm" \
        "exec $TOBJ --machine $WORK/e$p regen --json" >"$WORK/empty$p.sh"
    printf '%s\n' "$restore $WORK/scratch.db" \
        "exec $TOBJ --machine $WORK/r$p list --json" >"$WORK/copylist$p.sh"
done
from_empty() { echo "sh $WORK/empty$1.sh"; }
list_behind_copy() { echo "sh $WORK/copylist$1.sh"; }

# One pair: prints "median_A median_B median_A/B" of the wall times.
pair() {
    if [ -n "$PIN" ]; then
        taskset -c "$PIN" python3 "$HERE/pair.py" "$RUNS" "$1" "$2"
    else
        python3 "$HERE/pair.py" "$RUNS" "$1" "$2"
    fi
}

# judge FIGURE OP GOAL: sets judged to holds, misses (within half again) or
# FAILS, which also sets the exit status.
judge() {
    judged=$(awk -v r="$1" -v op="$2" -v g="$3" 'BEGIN {
        ok = op == "<=" ? r <= g : r >= g
        near = op == "<=" ? r <= 1.5 * g : r >= g / 1.5
        print ok ? "holds" : near ? "misses" : "FAILS" }')
    if [ "$judged" = FAILS ]; then failed=1; fi
}

failed=0
printf '%-52s %10s %10s %8s %10s %s\n' workload "A s" "B s" "A/B" goal verdict
# row TITLE A B SCALE OP GOAL: the ratio A/B divided by SCALE, held against
# GOAL (OP "<=": at most; ">=": at least).
row() {
    local title=$1 a=$2 b=$3 scale=$4 op=$5 goal=$6
    local out ma mb r
    progress "$title"
    out=$(pair "$a" "$b")
    read -r ma mb r <<<"$out"
    r=$(awk -v r="$r" -v s="$scale" 'BEGIN { printf "%.2f", r / s }')
    judge "$r" "$op" "$goal"
    printf '%-52s %10s %10s %8s %7s %-3s %s\n' "$title" "$ma" "$mb" "$r" "$op" "$goal" "$judged"
}
# figure TITLE VALUE GOAL: a figure of its own (no partner), at most GOAL.
figure() {
    local title=$1 value=$2 goal=$3
    judge "$value" "<=" "$goal"
    printf '%-52s %10s %10s %8s %7s %-3s %s\n' "$title" "$value" - "$value" "<=" "$goal" "$judged"
}
# absent TITLE WHY: a row that could not be measured here.
absent() { printf '%-52s %s\n' "$1" "left out: $2"; }

row "list 64x64 / sector-read bound" "$TOBJ --machine $WORK/d64 list --json" \
    "$LOWER $(images d64)" 1 "<=" 2
row "blkid 64x64 / list 64x64" "$BLKID $(images d64)" \
    "$TOBJ --machine $WORK/d64 list --json" 1 ">=" 6
row "list 256x64 / sector-read bound" "$TOBJ --machine $WORK/d256 list --json" \
    "$LOWER $(images d256)" 1 "<=" 2
row "list 256x64 / list 64x64, per disk" "$TOBJ --machine $WORK/d256 list --json" \
    "$TOBJ --machine $WORK/d64 list --json" 4 "<=" 1
row "scan 1x4000 / sector-read bound" "$TOBJ --machine $WORK/s4000 scan --json 0" \
    "$LOWER $(images s4000)" 1 "<=" 2.5
if [ -z "$direct" ]; then
    row "list 64x64 / sector-read bound, O_DIRECT" "$TOBJ --machine $WORK/d64dev list --json" \
        "$LOWER --direct $(devices d64dev)" 1 "<=" 2
    row "scan 1x4000 / sector-read bound, O_DIRECT" "$TOBJ --machine $WORK/s4000dev scan --json 0" \
        "$LOWER --direct $(devices s4000dev)" 1 "<=" 2.5
else
    absent "list 64x64 / sector-read bound, O_DIRECT" "$direct"
    absent "scan 1x4000 / sector-read bound, O_DIRECT" "$direct"
fi
row "scan 1x2000 / scan 1x1000, per drive" "$TOBJ --machine $WORK/s2000 scan --json 0" \
    "$TOBJ --machine $WORK/s1000 scan --json 0" 2 "<=" 1
row "scan 1x4000 / scan 1x2000, per drive" "$TOBJ --machine $WORK/s4000 scan --json 0" \
    "$TOBJ --machine $WORK/s2000 scan --json 0" 2 "<=" 1
row "regen 4096 in place / list 4096" "$TOBJ --machine $WORK/r4096 regen --json" \
    "$TOBJ --machine $WORK/r4096 list --json" 1 "<=" 2
row "regen 4096 from empty / list 4096" "$(from_empty 4096)" "$(list_behind_copy 4096)" 1 "<=" 5
row "regen 2048 / regen 1024 in place, per partition" "$TOBJ --machine $WORK/r2048 regen --json" \
    "$TOBJ --machine $WORK/r1024 regen --json" 2 "<=" 2
row "regen 4096 / regen 2048 in place, per partition" "$TOBJ --machine $WORK/r4096 regen --json" \
    "$TOBJ --machine $WORK/r2048 regen --json" 2 "<=" 2
row "regen 2048 / regen 1024 from empty, per partition" "$(from_empty 2048)" "$(from_empty 1024)" 2 "<=" 2
row "regen 4096 / regen 2048 from empty, per partition" "$(from_empty 4096)" "$(from_empty 2048)" 2 "<=" 2
# memrow TITLE COMMAND GOAL: the median peak resident memory of COMMAND in
# MB (/usr/bin/time), held against GOAL (at most).
memrow() {
    local title=$1 command=$2 goal=$3 mb
    progress "$title"
    mb=$(for _ in 1 2 3 4 5; do
        /usr/bin/time -f %M $command 2>&1 >/dev/null | tail -n 1
    done | sort -n | sed -n 3p | awk '{ printf "%.1f", $1 / 1024 }')
    figure "$title" "$mb" "$goal"
}
memrow "peak memory MB, list --json 256x64" "$TOBJ --machine $WORK/d256 list --json" 10
memrow "peak memory MB, list --json 64x64" "$TOBJ --machine $WORK/d64 list --json" 10

# Namespaced clusters with Corosync (root): one notification pass at each size
# (tobj_notify_bench's mean over its iterations, in ms) against 5 ms + 1 ms a
# node, and whole demos of 16 nodes (median wall time in s) against 8 s.
cluster=""
if [ "$(id -u)" != 0 ]; then
    cluster="not root: no namespaced clusters"
elif [ ! -x "$NOTIFY" ]; then
    cluster="no $NOTIFY (a build with the benchmarks)"
fi
if [ -z "$cluster" ]; then
    progress "notification passes on namespaced clusters of $NOTIFY_SIZES nodes"
    "$NOTIFY" --namespaced "$NOTIFY_SIZES" --benchmark_filter='^pass/' >"$WORK/notify.out" 2>"$WORK/notify.err" ||
        cluster="tobj_notify_bench failed: $(tail -n 1 "$WORK/notify.err")"
fi
for n in ${NOTIFY_SIZES//,/ }; do
    title="notification pass ms, $n namespaced nodes"
    ms=""
    [ -z "$cluster" ] && ms=$(awk -v want="pass/${n}_namespaced" '
        index($1, want "/") == 1 && $3 ~ /^(s|ms|us)$/ { v = $2; if ($3 == "us") v /= 1000; if ($3 == "s") v *= 1000; printf "%.1f", v }' \
        "$WORK/notify.out")
    if [ -n "$ms" ]; then
        figure "$title" "$ms" $((5 + n))
    else
        absent "$title" "${cluster:-no such figure in the output of tobj_notify_bench}"
    fi
done
title="tobj demo --nodes 16 s, namespaced"
if [ -z "$cluster" ]; then
    progress "$title ($DEMO_RUNS runs)"
    for _ in $(seq "$DEMO_RUNS"); do
        /usr/bin/time -f '%e %x' "$TOBJ" demo --nodes 16 --dir "$(mktemp -u "$WORK/demo.XXXXXX")" \
            2>&1 >/dev/null | tail -n 1
    done >"$WORK/demo.times"
    seconds=$(awk '$2 != 0 { bad = 1 } { v[NR] = $1 } END { if (!bad) print v[int((NR + 1) / 2)] }' \
        <(sort -n "$WORK/demo.times"))
fi
if [ -n "${seconds:-}" ]; then
    figure "$title" "$seconds" 8
else
    absent "$title" "${cluster:-a demo failed}"
fi
echo "bench/pair.py, $RUNS pairs, wall medians${PIN:+, pinned to processor $PIN}; $(nproc) processors, $(uname -srm)"
exit "$failed"
