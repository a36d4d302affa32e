#!/usr/bin/env bash
# CPU of the Windows build under Wine on Xvfb, with 91 flakes: seconds per
# wall second of Flurn.exe's Wine processes (the program, wineserver and
# Wine's helpers of the same prefix) and of the X server, from the run time
# the kernel keeps per thread. A figure to compare builds with on this
# machine, not the cost on Windows.
#
#   bench/measure-wine.sh FLURN_EXE BASE_PREFIX [--seconds N] [--warmup N] [--size WxH]
#
# BASE_PREFIX is a build's Wine prefix (build/win32/wine32); the run uses a
# clone of it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe=$(realpath "$1")
base=$(realpath "$2")
shift 2
seconds=20 warmup=8 size=1920x1080
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --size) size=$2; shift 2 ;;
    *) echo "measure-wine: unknown argument $1" >&2; exit 2 ;;
  esac
done

tmp="$(mktemp -d)"
xpid=
cleanup() {
  [[ -n $xpid ]] && kill "$xpid" 2>/dev/null
  WINEPREFIX="$tmp/prefix" wineserver -k 2>/dev/null || true
  WINEPREFIX="$tmp/prefix" wineserver -w 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

"$root/tests/win32/wine-prefix" "$tmp/prefix" "$base" >/dev/null
export WINEARCH=win32 WINEPREFIX="$tmp/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xpid=$!
for _ in $(seq 100); do [[ -s $tmp/display ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$tmp/display")"
mkdir -p "$tmp/app"
cp "$exe" "$tmp/app/Flurn.exe"
printf '[MAIN]\r\nFLURN=1\r\n' >"$tmp/app/Flurn.ini"
(cd "$tmp/app" && exec wine Flurn.exe >/dev/null 2>&1 </dev/null) &
sleep "$warmup"

# The processes of this prefix (their environment names it), Xvfb aside.
prefix_pids() {
  local p
  for p in /proc/[0-9]*; do
    [[ ${p#/proc/} == "$xpid" ]] && continue
    { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$tmp/prefix" && echo "${p#/proc/}"
  done
}
runtime_ns() {  # summed over the given processes' threads
  local sum=0 v t p
  for p in "$@"; do
    for t in /proc/"$p"/task/*/schedstat; do
      read -r v _ <"$t" 2>/dev/null || continue
      sum=$((sum + v))
    done
  done
  echo "$sum"
}
mapfile -t wpids < <(prefix_pids)
w0=$(runtime_ns "${wpids[@]}"); x0=$(runtime_ns "$xpid"); t0=$(date +%s%N)
sleep "$seconds"
w1=$(runtime_ns "${wpids[@]}"); x1=$(runtime_ns "$xpid"); t1=$(date +%s%N)
awk -v w=$((w1 - w0)) -v x=$((x1 - x0)) -v ns=$((t1 - t0)) -v s="$size" -v n="${#wpids[@]}" \
  'BEGIN { printf "Flurn.exe under Wine at %s: Wine processes (%d) %.4f s/s, X server %.4f s/s, together %.4f s/s\n", s, n, w / ns, x / ns, (w + x) / ns }'
