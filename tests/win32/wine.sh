#!/usr/bin/env bash
# Runs the Windows build's test programs under Wine, in a prefix of their own.
#
#   wine.sh start PREFIX                 makes PREFIX afresh and boots it
#   wine.sh run PREFIX PROGRAM [ARG...]  runs a program in it
#   wine.sh compare PREFIX PROGRAM_A PROGRAM_B
#                                        runs both; their outputs must be equal
#   wine.sh remove PREFIX                stops the prefix's wineserver, removes it
#
# A machine where Wine can't start the prefix fails "start" with wineboot's
# output. Every run has a time limit; only the prefix's own wineserver is
# stopped (wineserver -k acts on WINEPREFIX alone).
set -euo pipefail

readonly BOOT_SECONDS=240
readonly RUN_SECONDS=120

export WINEDEBUG=-all
# No Mono or Gecko installer, no window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

fail() {
  echo "wine.sh: $*" >&2
  exit 1
}

need_wine() {
  command -v wine >/dev/null && command -v wineboot >/dev/null && command -v wineserver >/dev/null ||
    fail "wine, wineboot or wineserver is not installed (scripts/deps.sh installs wine and wine32:i386)"
}

stop_server() {
  if [ -d "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
    # -w waits until the server has ended; bounded like every wait here.
    timeout 30 wineserver -w >/dev/null 2>&1 || true
  fi
}

# Runs one program; its standard output and error go to the test's output.
run_program() {
  local status=0
  timeout --kill-after=10 "$RUN_SECONDS" wine "$@" || status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "wine.sh: $1 did not end within ${RUN_SECONDS}s" >&2
  fi
  return "$status"
}

command=${1:-}
[ $# -ge 2 ] || fail "usage: wine.sh start|run|compare|remove PREFIX ..."
export WINEPREFIX=$2
shift 2

case $command in
start)
  need_wine
  stop_server
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  output=$WINEPREFIX.boot.log
  status=0
  WINEARCH=win32 timeout --kill-after=10 "$BOOT_SECONDS" wineboot --init >"$output" 2>&1 || status=$?
  # The registry files are written when the prefix's wineserver ends.
  timeout 60 wineserver -w >>"$output" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine.sh: Wine could not start a 32-bit prefix in $WINEPREFIX (wineboot status $status):" >&2
    cat "$output" >&2
    rm -f "$output"
    exit 1
  fi
  rm -f "$output"
  echo "wine.sh: prefix $WINEPREFIX ready ($(wine --version))"
  ;;
run)
  [ $# -ge 1 ] || fail "run: no program"
  [ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix in $WINEPREFIX"
  run_program "$@"
  ;;
compare)
  [ $# -eq 2 ] || fail "compare: two programs"
  [ -f "$WINEPREFIX/system.reg" ] || fail "no Wine prefix in $WINEPREFIX"
  # Wine's standard output is a text stream: CR LF line ends.
  first=$(run_program "$1" | tr -d '\r') || fail "$1 failed"
  second=$(run_program "$2" | tr -d '\r') || fail "$2 failed"
  [ -n "$first" ] && [ "$(tail -n 1 <<<"$first")" = "end" ] || fail "$1 printed no complete list"
  [ -n "$second" ] && [ "$(tail -n 1 <<<"$second")" = "end" ] || fail "$2 printed no complete list"
  if ! differences=$(diff <(echo "$first") <(echo "$second")); then
    echo "wine.sh: $(basename "$1") (<) and $(basename "$2") (>) differ:" >&2
    echo "$differences" >&2
    exit 1
  fi
  echo "wine.sh: $(($(wc -l <<<"$first") - 1)) values alike"
  ;;
remove)
  stop_server
  rm -rf "$WINEPREFIX"
  ;;
*)
  fail "unknown command $command"
  ;;
esac
