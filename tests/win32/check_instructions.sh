#!/usr/bin/env bash
# check_instructions.sh OBJDUMP NM DLL RUNTIME...: no function of DLL holds an
# instruction that a Pentium (i586) lacks: CMOV, FCMOV, FCOMI/FUCOMI (Pentium
# Pro), MMX, SSE and later (any xmm/mm register, the fences, prefetches,
# non-temporal stores). The functions of the MinGW C runtime objects RUNTIME...
# (prebuilt by Debian for the Pentium Pro) are counted and shown, not failed:
# they are not built here. Everything else, the library and the C++ runtime
# linked into it, must hold none.
set -euo pipefail
objdump=$1 nm=$2 dll=$3
shift 3
fail() { echo "instruction check: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tobj-insn-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$objdump" -d --no-show-raw-insn "$dll" > "$work/code" || fail "objdump failed on $dll"
[[ $(grep -c '^[0-9a-f]* <.*>:$' "$work/code") -gt 100 ]] || fail "no functions disassembled in $dll"
# "function<TAB>instruction" for each instruction after the Pentium.
awk '/^[0-9a-f]+ <.*>:$/ { f = $2; gsub(/[<>:]/, "", f); next }
     /\t(cmov|fcmov|fcomi|fucomi)[a-z]*[ \t]/ || /%x?mm[0-9]/ ||
     /\t(emms|[lsm]fence|prefetch[a-z0-9]*|movnt[a-z]*|clflush|ldmxcsr|stmxcsr|fxsave|fxrstor)[ \t]*/ {
         split($0, parts, "\t"); split(parts[3], op, " "); print f "\t" op[1] }' \
    "$work/code" > "$work/found"
for runtime in "$@"; do
    "$nm" --defined-only "$runtime" 2>/dev/null | awk '$2 ~ /^[tT]$/ { print $3 }'
done | sort -u > "$work/runtime"
cut -f1 "$work/found" | sort -u > "$work/holders"
ours=$(comm -23 "$work/holders" "$work/runtime")
theirs=$(comm -12 "$work/holders" "$work/runtime")
if [[ -n $theirs ]]; then
    count=$(grep -cFf <(sed 's/$/\t/' <<< "$theirs") "$work/found" || true)
    echo "instruction check: $count in functions of the prebuilt MinGW runtime:" $theirs
fi
[[ -z $ours ]] || fail "instructions after the Pentium in $dll:
$(grep -F -f <(sed 's/$/\t/' <<< "$ours") "$work/found" | sort | uniq -c)"
echo "instruction check: none in the library and the C++ runtime of $dll"
