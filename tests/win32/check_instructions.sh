#!/usr/bin/env bash
# check_instructions.sh OBJDUMP NM DLL: no function of DLL holds an instruction
# that a Pentium (i586) lacks: CMOV, FCMOV, FCOMI/FUCOMI (Pentium Pro), MMX,
# SSE and later (any mm/xmm register, the fences, prefetches, non-temporal
# stores). Two functions of MinGW's prebuilt start code are let pass only while
# the DLL has no runtime pseudo relocation: they run for such relocations
# alone (mark_section_writable, and GetPEImageBase which only it calls).
set -euo pipefail
objdump=$1 nm=$2 dll=$3
fail() { echo "instruction check: $*" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tobj-insn-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$objdump" -d --no-show-raw-insn "$dll" > "$work/code" || fail "objdump failed on $dll"
[[ $(grep -c '^[0-9a-f]* <.*>:$' "$work/code") -gt 100 ]] || fail "no functions disassembled in $dll"
# "function<TAB>instruction" for each instruction after the Pentium.
awk '/^[0-9a-f]+ <.*>:$/ { f = $2; gsub(/[<>:]/, "", f); next }
     /\t(cmov|fcmov|fcomi|fucomi)[a-z]*[ \t]/ || /%x?mm[0-9]/ ||
     /\t(emms|[lsm]fence|prefetch[a-z0-9]*|movnt[a-z]*|clflush|ldmxcsr|stmxcsr|fxsave|fxrstor)([ \t]|$)/ {
         split($0, parts, "\t"); split(parts[3], op, " "); print f "\t" op[1] }' \
    "$work/code" > "$work/found"

list=$("$nm" "$dll" | awk '$3 == "___RUNTIME_PSEUDO_RELOC_LIST__" { print $1 }')
end=$("$nm" "$dll" | awk '$3 == "___RUNTIME_PSEUDO_RELOC_LIST_END__" { print $1 }')
[[ -n $list && -n $end ]] || fail "no pseudo relocation list in the symbols of $dll"
if [[ $list == "$end" ]]; then
    passed=$(grep -cP '^(_mark_section_writable|__GetPEImageBase)\t' "$work/found" || true)
    grep -vP '^(_mark_section_writable|__GetPEImageBase)\t' "$work/found" > "$work/left" || true
    echo "instruction check: no runtime pseudo relocation, so the $passed in the code that applies them never runs"
else
    cp "$work/found" "$work/left"
fi
[[ ! -s $work/left ]] || fail "instructions after the Pentium in $dll:
$(sort "$work/left" | uniq -c)"
echo "instruction check: none in $dll"
