#!/usr/bin/env bash
# units_test.sh UNIT...: each template unit, as the instance of a node root,
# rates 5.0 or better with `systemd-analyze security --offline=yes`, is of
# Type=notify, and still reaches what the service needs: its node root wherever
# it lies (writable, no private /tmp that would hide a root there) and, for the
# link manager, the disks' block devices. Skipped (77) without systemd-analyze.
set -euo pipefail
fail() { echo "units test: $*" >&2; exit 1; }
command -v systemd-analyze > /dev/null || { echo "units test: no systemd-analyze: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/tobj-units-XXXXXX")
trap 'rm -rf "$work"' EXIT
readonly kLimit=5.0

for source in "$@"; do
    name=$(basename "$source" .service)   # tobjmgr@
    unit=$work/${name}tmp-c3-node1.service
    cp "$source" "$unit"
    # shellcheck disable=SC2016 # the unit's own specifiers
    setting() { sed -n "s/^$1=//p" "$unit"; }
    report=$(systemd-analyze security --offline=yes --no-pager "$unit" 2>&1) ||
        fail "systemd-analyze failed on $name: $report"
    score=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<< "$report")
    [[ -n $score ]] || fail "no rating of $name in: $report"
    awk -v s="$score" -v l="$kLimit" 'BEGIN { exit !(s <= l) }' || fail "$name rates $score (above $kLimit):
$report"
    echo "units test: $name rates $score"

    [[ $(setting Type) == notify ]] || fail "$name is not of Type=notify"
    [[ $(setting ProtectSystem) == strict ]] || fail "$name has no ProtectSystem=strict"
    setting ReadWritePaths | grep -qw -- '-/%I' || fail "$name cannot write its node root"
    [[ $(setting PrivateTmp) != yes ]] || fail "$name hides a node root under /tmp"
    grep -q '^After=.*corosync.service' "$unit" && grep -q '^Wants=.*corosync.service' "$unit" ||
        fail "$name does not follow Corosync"
    if [[ $name == tobjmgr@ ]]; then
        [[ $(setting PrivateDevices) != yes ]] || fail "$name cannot reach the disks"
        [[ $(setting DevicePolicy) == closed && $(setting DeviceAllow) == 'block-* rw' ]] ||
            fail "$name does not allow the block devices"
        [[ -z $(setting CapabilityBoundingSet) ]] || fail "$name keeps capabilities"
    fi
done
echo "units test: passed"
