#!/usr/bin/env bash
# Measures tobj beside the reference programs of the inventory on images made for
# the purpose, with farm-bench (pairs run in turn, medians of the pairwise
# ratios), and prints a table. Exits 1 when a ratio misses its goal by more than
# half again. Usage: bench/compare.sh [BUILD_DIR] [REFERENCE_DIR]
# BUILD_DIR holds a built tobj (default: build); REFERENCE_DIR the reference
# programs' sources (default: /work/shared/bench).
set -euo pipefail

BUILD=$(cd "${1:-build}" && pwd)
REF=${2:-/work/shared/bench}
HERE=$(cd "$(dirname "$0")" && pwd)
TOBJ=$BUILD/tools/tobj/tobj
RUNS=${RUNS:-9}

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tobj-compare.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

mkdir -p "$BUILD/bench-ref"
cc -O2 -o "$BUILD/bench-ref/lowerbound" "$REF/lowerbound.c"
cc -O2 -o "$BUILD/bench-ref/blkidpeer" "$REF/blkidpeer.c" -lblkid
LOWER=$BUILD/bench-ref/lowerbound
BLKID=$BUILD/bench-ref/blkidpeer

# A node NAME holding N images of M logical drives each.
make_node() {
    local name=$1 n=$2 m=$3
    python3 "$HERE/make_images.py" "$WORK/$name-img" "$n" "$m"
    "$TOBJ" --machine "$WORK/$name" machine init >/dev/null
    for image in "$WORK/$name-img"/*.img; do
        "$TOBJ" --machine "$WORK/$name" machine add-disk "$image" >/dev/null
    done
}
images() { echo "$WORK/$1-img"/*.img; }

make_node d64 64 64
make_node d256 256 64
make_node s1000 1 1000
make_node s2000 1 2000
make_node s4000 1 4000

# One pair: prints "median_A median_B median_A/B" of the wall times.
pair() {
    local a=$1 b=$2
    farm-bench -n "$RUNS" --timeout 600 --vs "$b" -- $a 2>&1 |
        awk '$1 == "A" && $2 == "wall" { a = $5 }
             $1 == "B" && $2 == "wall" { b = $5 }
             $1 == "A/B" && $2 == "wall" { r = $4 }
             END { if (r == "") exit 1; print a, b, r }'
}

failed=0
printf '%-44s %10s %10s %8s %10s %s\n' workload "A s" "B s" "A/B" goal verdict
# row TITLE A B SCALE OP GOAL: the ratio A/B divided by SCALE, held against
# GOAL (OP "<=": at most; ">=": at least).
row() {
    local title=$1 a=$2 b=$3 scale=$4 op=$5 goal=$6
    local out ma mb r verdict
    out=$(pair "$a" "$b")
    read -r ma mb r <<<"$out"
    r=$(awk -v r="$r" -v s="$scale" 'BEGIN { printf "%.2f", r / s }')
    verdict=$(awk -v r="$r" -v g="$goal" -v op="$op" 'BEGIN {
        ok = op == "<=" ? r <= g : r >= g
        near = op == "<=" ? r <= 1.5 * g : r >= g / 1.5
        print ok ? "holds" : near ? "misses" : "FAILS" }')
    [ "$verdict" = FAILS ] && failed=1
    printf '%-44s %10s %10s %8s %7s %-3s %s\n' "$title" "$ma" "$mb" "$r" "$op" "$goal" "$verdict"
}

row "list 64x64 / sector-read bound" "$TOBJ --machine $WORK/d64 list --json" \
    "$LOWER $(images d64)" 1 "<=" 2
row "blkid 64x64 / list 64x64" "$BLKID $(images d64)" \
    "$TOBJ --machine $WORK/d64 list --json" 1 ">=" 5
row "list 256x64 / sector-read bound" "$TOBJ --machine $WORK/d256 list --json" \
    "$LOWER $(images d256)" 1 "<=" 2
row "list 256x64 / list 64x64, per disk" "$TOBJ --machine $WORK/d256 list --json" \
    "$TOBJ --machine $WORK/d64 list --json" 4 "<=" 1
row "scan 1x4000 / sector-read bound" "$TOBJ --machine $WORK/s4000 scan --json 0" \
    "$LOWER $(images s4000)" 1 "<=" 3
row "scan 1x2000 / scan 1x1000, per drive" "$TOBJ --machine $WORK/s2000 scan --json 0" \
    "$TOBJ --machine $WORK/s1000 scan --json 0" 2 "<=" 1
row "scan 1x4000 / scan 1x2000, per drive" "$TOBJ --machine $WORK/s4000 scan --json 0" \
    "$TOBJ --machine $WORK/s2000 scan --json 0" 2 "<=" 1
echo "farm-bench -n $RUNS, wall medians; $(nproc) processors, $(uname -srm)"
exit "$failed"
