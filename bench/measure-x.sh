#!/usr/bin/env bash
# Measures the real program under Xvfb against xsnow from the Debian package,
# both with 91 flakes, each on a fresh, identical Xvfb:
#   - CPU seconds per wall second of the program and of its X server
#     (utime + stime deltas from /proc/PID/stat over the measuring window),
#   - the program's peak RSS (VmHWM from /proc/PID/status).
# Targets, at every size: (flurn + X) / (xsnow + X) <= 1/3, and flurn's peak
# RSS <= 40 MB. Also checks that flurn really ran the heavy snow level (it
# writes FLURN=1 back when a key ends it). Prints a Markdown table and
# PASS/FAIL per target; exits 1 when a run goes wrong, 3 when every run
# went right and only a target is not met.
#
#   bench/measure-x.sh [--seconds N] [--warmup N] [--sizes "WxH ..."] [--xsnow-only] [FLURN]
#
# FLURN defaults to build/bench/flurn. --xsnow-only measures xsnow alone (to
# try the script out) and checks no target.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

seconds=20
warmup=4
sizes="1920x1080 3840x2160"
xsnow_only=0
flurn="$root/build/bench/flurn"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --xsnow-only) xsnow_only=1; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "measure-x: unknown option $1" >&2; exit 2 ;;
    *) flurn=$1; shift ;;
  esac
done

XSNOW=/usr/games/xsnow
XSNOW_ARGS=(-nomenu -noconfig -nosanta -notrees -showbirds 0 -moon 0 -aurora 0
            -nometeors -stars 0 -nokeepsnow -flakecountmax 91)
MAX_RATIO=0.3333
MAX_RSS_KB=$((40 * 1024))

[[ -x $XSNOW ]] || { echo "measure-x: $XSNOW is missing (scripts/install-deps run)" >&2; exit 1; }
if [[ $xsnow_only -eq 0 && ! -x $flurn ]]; then
  echo "measure-x: no program at $flurn (build the bench preset first)" >&2
  exit 1
fi

hz=$(getconf CLK_TCK)
tmp="$(mktemp -d)"
chmod 700 "$tmp"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# utime + stime of a process, all its threads, in clock ticks.
ticks() {
  local s
  s=$(<"/proc/$1/stat") || return 1
  s=${s##*) }
  local -a f
  read -r -a f <<<"$s"
  echo $((f[11] + f[12]))
}
peak_rss_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
now_ns() { date +%s%N; }

# measure NAME WxH COMMAND... -> sets r_cpu, r_xcpu, r_rss
measure() {
  local name=$1 size=$2
  shift 2
  local run="$tmp/run-$name-$size"
  mkdir -p "$run/home" "$run/xdg"
  chmod 700 "$run/xdg"
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$run/display" 2>"$run/xvfb.log" &
  local xpid=$!
  pids+=("$xpid")
  local i
  for i in $(seq 100); do [[ -s "$run/display" ]] && break; sleep 0.1; done
  [[ -s "$run/display" ]] || { cat "$run/xvfb.log" >&2; echo "measure-x: Xvfb did not start" >&2; return 1; }
  local display=":$(head -n1 "$run/display")"

  (cd "$run" && exec env HOME="$run/home" XDG_RUNTIME_DIR="$run/xdg" DISPLAY="$display" \
     QT_QPA_PLATFORM=xcb "$@" >"$run/out.log" 2>&1) &
  local ppid=$!
  pids+=("$ppid")
  sleep "$warmup"
  if ! kill -0 "$ppid" 2>/dev/null; then
    echo "measure-x: $name ended during warm-up at $size:" >&2
    tail -n 20 "$run/out.log" >&2
    return 1
  fi
  local p0 x0 t0 p1 x1 t1
  p0=$(ticks "$ppid"); x0=$(ticks "$xpid"); t0=$(now_ns)
  sleep "$seconds"
  p1=$(ticks "$ppid") || { echo "measure-x: $name ended while measured at $size" >&2; return 1; }
  x1=$(ticks "$xpid"); t1=$(now_ns)
  r_rss=$(peak_rss_kb "$ppid")
  r_cpu=$(awk -v d=$((p1 - p0)) -v hz="$hz" -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", d / hz / (ns / 1e9) }')
  r_xcpu=$(awk -v d=$((x1 - x0)) -v hz="$hz" -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", d / hz / (ns / 1e9) }')
  if [[ $name == flurn ]]; then
    # Any key quits, and the way out writes the settings in force: FLURN=1
    # read back shows that the run had the heavy snow level.
    DISPLAY="$display" xdotool key space 2>/dev/null || true
    for i in $(seq 50); do kill -0 "$ppid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$ppid" 2>/dev/null; then
      echo "measure-x: flurn did not quit on a key at $size" >&2
      r_level=unknown
    elif grep -qx 'FLURN=1' "$run/app/flurn.ini" && [[ $(grep -c '=' "$run/app/flurn.ini") -eq 5 ]]; then
      r_level=ok
    else
      echo "measure-x: flurn's settings file after the run at $size:" >&2
      cat "$run/app/flurn.ini" >&2
      r_level=unknown
    fi
  fi
  kill "$ppid" 2>/dev/null || true
  wait "$ppid" 2>/dev/null || true
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
}

programs=(xsnow)
[[ $xsnow_only -eq 0 ]] && programs=(flurn xsnow)
declare -A cpu xcpu rss level
echo "measure-x: ${warmup} s warm-up, ${seconds} s measured, sizes: $sizes" >&2
for size in $sizes; do
  for prog in "${programs[@]}"; do
    echo "measure-x: $prog at $size ..." >&2
    case $prog in
      flurn)
        # A copy of the executable beside its own settings file, so that the
        # run neither reads nor writes the build's flurn.ini.
        app="$tmp/run-flurn-$size/app"
        mkdir -p "$app"
        cp "$flurn" "$app/flurn"
        printf '[MAIN]\nFLURN=1\n' >"$app/flurn.ini"
        measure flurn "$size" "$app/flurn"
        level[$size]=$r_level ;;
      xsnow) measure xsnow "$size" "$XSNOW" "${XSNOW_ARGS[@]}" ;;
    esac
    cpu[$prog,$size]=$r_cpu xcpu[$prog,$size]=$r_xcpu rss[$prog,$size]=$r_rss
  done
done

echo
echo "| program | screen | program CPU (s/s) | X server CPU (s/s) | together (s/s) | peak RSS (MB) |"
echo "|---|---|---:|---:|---:|---:|"
for size in $sizes; do
  for prog in "${programs[@]}"; do
    awk -v p="$prog" -v s="$size" -v c="${cpu[$prog,$size]}" -v x="${xcpu[$prog,$size]}" -v r="${rss[$prog,$size]}" \
      'BEGIN { printf "| %s | %s | %.3f | %.3f | %.3f | %.1f |\n", p, s, c, x, c + x, r / 1024 }'
  done
done
echo
[[ $xsnow_only -eq 1 ]] && exit 0

failed=0
verdict() {  # verdict OK TEXT
  if [[ $1 -eq 1 ]]; then echo "PASS  $2"; else echo "FAIL  $2"; failed=1; fi
}
broken=0
for size in $sizes; do
  verdict "$([[ ${level[$size]} == ok ]] && echo 1 || echo 0)" \
    "flurn at $size ran with 91 flakes (FLURN=1 written back at exit)"
  [[ ${level[$size]} == ok ]] || broken=1
  line=$(awk -v f="${cpu[flurn,$size]}" -v fx="${xcpu[flurn,$size]}" -v s="${cpu[xsnow,$size]}" \
             -v sx="${xcpu[xsnow,$size]}" -v max="$MAX_RATIO" 'BEGIN {
    a = f + fx; b = s + sx
    if (b <= 0) { print "0 xsnow used no CPU at all; no ratio"; exit }
    printf "%d (flurn + X) / (xsnow + X) at %s = %.3f / %.3f = %.3f <= 1/3\n", (a / b <= max), "'"$size"'", a, b, a / b }')
  verdict "${line%% *}" "${line#* }"
  [[ $line == *"no ratio"* ]] && broken=1
done
for size in $sizes; do
  verdict $((rss[flurn,$size] <= MAX_RSS_KB)) \
    "flurn peak RSS at $size $(awk -v r="${rss[flurn,$size]}" 'BEGIN { printf "%.1f", r / 1024 }') MB <= 40 MB"
done
if [[ $broken -eq 1 ]]; then exit 1; fi
exit $((failed ? 3 : 0))
