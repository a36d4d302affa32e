#!/usr/bin/env bash
# Measures the real program under Xvfb against xsnow from the Debian package,
# both with 91 flakes, each on a fresh, identical Xvfb, in the same run:
#   - CPU seconds per wall second of the program and of its X server, from
#     the run time the kernel keeps per thread (/proc/PID/task/*/schedstat),
#     and for flurn also per frame;
#   - flurn's frame period, mean and 99th percentile, from the times of its
#     own frame sleeps (the nanosleep of the frame loop, recorded by perf on
#     the syscall tracepoint: the kernel notes the time, the program is not
#     slowed);
#   - start to first frame: from the exec of flurn to its first frame sleep,
#     which follows the first frame's present (median of 10 starts at the
#     first size);
#   - the program's peak RSS (VmHWM from /proc/PID/status).
# Prints a Markdown table and PASS/FAIL per goal; exits 1 when a run goes
# wrong (a measurement could not be taken), 3 when every run went right and
# only a goal is not met. Goals (at 1920x1080 / 3840x2160):
#   (flurn + X) / (xsnow + X), CPU per wall second   <= 0.12 / 0.06
#   flurn's CPU per frame                            <= 0.20 ms
#   its X server's CPU per frame                     <= 0.12 ms
#   frame period, mean                               <= 25.4 ms
#   start to first frame, median of 10 (1920x1080)   <= 120 ms
#   flurn's peak RSS, no picture                     <= 34 MB / 60 MB
# Also checks that flurn really ran the heavy snow level (it writes FLURN=1
# back when a key ends it).
#
#   bench/measure-x.sh [--seconds N] [--warmup N] [--sizes "WxH ..."] [--starts N]
#                      [--picture FILE] [--xsnow-only] [FLURN]
#
# FLURN defaults to build/bench/flurn. --xsnow-only measures xsnow alone (to
# try the script out) and checks no goal. --picture FILE measures flurn alone
# with that picture as its background (FILE= in its settings), for the peak
# RSS of a start with a large picture; it checks no goal.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

seconds=20
warmup=4
sizes="1920x1080 3840x2160"
starts=10
xsnow_only=0
picture=
flurn="$root/build/bench/flurn"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --starts) starts=$2; shift 2 ;;
    --picture) picture=$(realpath "$2"); shift 2 ;;
    --xsnow-only) xsnow_only=1; shift ;;
    -h|--help) sed -n '2,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "measure-x: unknown option $1" >&2; exit 2 ;;
    *) flurn=$1; shift ;;
  esac
done

XSNOW=/usr/games/xsnow
XSNOW_ARGS=(-nomenu -noconfig -nosanta -notrees -showbirds 0 -moon 0 -aurora 0
            -nometeors -stars 0 -nokeepsnow -flakecountmax 91)
# Goals per size: CPU ratio, RSS in kB. Sizes not listed here are measured
# against the per-frame goals only.
declare -A GOAL_RATIO=([1920x1080]=0.12 [3840x2160]=0.06)
declare -A GOAL_RSS_KB=([1920x1080]=$((34 * 1024)) [3840x2160]=$((60 * 1024)))
GOAL_FRAME_MS=0.20
GOAL_XFRAME_MS=0.12
GOAL_PERIOD_MS=25.4
GOAL_START_MS=120

[[ -x $XSNOW ]] || { echo "measure-x: $XSNOW is missing (scripts/install-deps run)" >&2; exit 1; }
if [[ $xsnow_only -eq 0 && ! -x $flurn ]]; then
  echo "measure-x: no program at $flurn (build the bench preset first)" >&2
  exit 1
fi
have_perf=1
if ! perf record -q -e syscalls:sys_enter_clock_nanosleep -o /dev/null -- true >/dev/null 2>&1; then
  echo "measure-x: perf cannot record syscall tracepoints here; no frame period or start time" >&2
  have_perf=0
fi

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

# Run time of a process, all its threads, in ns.
runtime_ns() {
  local t sum=0 v
  for t in /proc/"$1"/task/*/schedstat; do
    read -r v _ <"$t" 2>/dev/null || continue
    sum=$((sum + v))
  done
  echo "$sum"
}
peak_rss_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$1/status"; }
now_ns() { date +%s%N; }

# The frame sleeps of the program's main thread from a perf file:
# "mean_ms p99_ms frames" over the sleeps between the two monotonic times.
frame_stats() {
  perf script -i "$1" -F tid,time,event 2>/dev/null | python3 -c '
import sys
main, t0, t1 = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
ts = []
for line in sys.stdin:
    f = line.split()
    if len(f) < 3 or not f[0].isdigit() or int(f[0]) != main or "nanosleep" not in f[2]:
        continue
    t = float(f[1].rstrip(":"))
    if t0 <= t <= t1:
        ts.append(t)
d = sorted((b - a) * 1e3 for a, b in zip(ts, ts[1:]))
if len(d) < 10:
    print("nan nan 0")
else:
    mean = (ts[-1] - ts[0]) * 1e3 / len(d)
    print("%.3f %.3f %d" % (mean, d[min(len(d) - 1, int(0.99 * len(d)))], len(d)))
' "$2" "$3" "$4"
}

# Milliseconds from the exec of the main thread to its first frame sleep.
start_ms() {
  perf script -i "$1" -F tid,time,event 2>/dev/null | python3 -c '
import sys
main, exec_t = int(sys.argv[1]), None
for line in sys.stdin:
    f = line.split()
    if len(f) < 3 or not f[0].isdigit() or int(f[0]) != main:
        continue
    t = float(f[1].rstrip(":"))
    if "process_exec" in f[2]:
        exec_t = t
    elif "nanosleep" in f[2] and exec_t is not None:
        print("%.1f" % ((t - exec_t) * 1e3))
        break
else:
    print("nan")
' "$2"
}


# start_xvfb RUN WxH -> sets r_xpid, r_display
start_xvfb() {
  local run=$1 size=$2 i
  Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$run/display" 2>"$run/xvfb.log" &
  r_xpid=$!
  pids+=("$r_xpid")
  for i in $(seq 100); do [[ -s "$run/display" ]] && break; sleep 0.1; done
  [[ -s "$run/display" ]] || { cat "$run/xvfb.log" >&2; echo "measure-x: Xvfb did not start" >&2; return 1; }
  r_display=":$(head -n1 "$run/display")"
}

# A copy of the executable beside its own settings file, so that the run
# neither reads nor writes the build's flurn.ini.
make_app() {
  local app=$1
  mkdir -p "$app"
  cp "$flurn" "$app/flurn"
  if [[ -n $picture ]]; then
    printf '[MAIN]\nFILE=%s\nFLURN=1\n' "$picture" >"$app/flurn.ini"
  else
    printf '[MAIN]\nFLURN=1\n' >"$app/flurn.ini"
  fi
}

# The pid of the program that perf (pid $1) started.
child_of() {
  local i c
  for i in $(seq 50); do
    c=$(pgrep -P "$1" | head -n1 || true)
    [[ -n $c ]] && { echo "$c"; return 0; }
    sleep 0.02
  done
  return 1
}

# measure NAME WxH COMMAND... -> sets r_cpu, r_xcpu, r_rss, r_period, r_p99, r_frames
measure() {
  local name=$1 size=$2
  shift 2
  local run="$tmp/run-$name-$size"
  mkdir -p "$run/home" "$run/xdg"
  chmod 700 "$run/xdg"
  start_xvfb "$run" "$size"
  local xpid=$r_xpid display=$r_display
  local perfpid= ppid
  if [[ $name == flurn && $have_perf -eq 1 ]]; then
    (cd "$run" && exec env HOME="$run/home" XDG_RUNTIME_DIR="$run/xdg" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
       perf record -q -k CLOCK_MONOTONIC -e syscalls:sys_enter_clock_nanosleep -e syscalls:sys_enter_nanosleep \
       -o "$run/perf.data" -- "$@" >"$run/out.log" 2>&1) &
    perfpid=$!
    pids+=("$perfpid")
    ppid=$(child_of "$perfpid") || { echo "measure-x: $name did not start at $size" >&2; return 1; }
  else
    (cd "$run" && exec env HOME="$run/home" XDG_RUNTIME_DIR="$run/xdg" DISPLAY="$display" \
       QT_QPA_PLATFORM=xcb "$@" >"$run/out.log" 2>&1) &
    ppid=$!
  fi
  pids+=("$ppid")
  sleep "$warmup"
  if ! kill -0 "$ppid" 2>/dev/null; then
    echo "measure-x: $name ended during warm-up at $size:" >&2
    tail -n 20 "$run/out.log" >&2
    return 1
  fi
  local p0 x0 t0 p1 x1 t1 m0 m1
  m0=$(python3 -c 'import time; print(time.clock_gettime(time.CLOCK_MONOTONIC))')
  p0=$(runtime_ns "$ppid"); x0=$(runtime_ns "$xpid"); t0=$(now_ns)
  sleep "$seconds"
  p1=$(runtime_ns "$ppid"); x1=$(runtime_ns "$xpid"); t1=$(now_ns)
  kill -0 "$ppid" 2>/dev/null || { echo "measure-x: $name ended while measured at $size" >&2; return 1; }
  m1=$(python3 -c 'import time; print(time.clock_gettime(time.CLOCK_MONOTONIC))')
  r_rss=$(peak_rss_kb "$ppid")
  r_cpu=$(awk -v d=$((p1 - p0)) -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", d / ns }')
  r_xcpu=$(awk -v d=$((x1 - x0)) -v ns=$((t1 - t0)) 'BEGIN { printf "%.4f", d / ns }')
  r_period=nan r_p99=nan r_frames=0
  if [[ $name == flurn ]]; then
    # Any key quits, and the way out writes the settings in force: FLURN=1
    # read back shows that the run had the heavy snow level.
    local i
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
    if [[ -n $perfpid ]]; then
      wait "$perfpid" 2>/dev/null || true
      read -r r_period r_p99 r_frames < <(frame_stats "$run/perf.data" "$ppid" "$m0" "$m1")
    fi
  fi
  kill "$ppid" 2>/dev/null || true
  wait "$ppid" 2>/dev/null || true
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
}

# start_times WxH N -> r_start (median ms) and r_starts (all)
start_times() {
  local size=$1 n=$2 run="$tmp/starts" i app ppid perfpid
  mkdir -p "$run/home" "$run/xdg"
  chmod 700 "$run/xdg"
  start_xvfb "$run" "$size"
  local xpid=$r_xpid display=$r_display
  local -a all=()
  for i in $(seq "$n"); do
    app="$run/app$i"
    make_app "$app"
    (cd "$run" && exec env HOME="$run/home" XDG_RUNTIME_DIR="$run/xdg" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
       perf record -q -e sched:sched_process_exec -e syscalls:sys_enter_clock_nanosleep \
       -e syscalls:sys_enter_nanosleep -o "$run/start$i.data" -- "$app/flurn" >"$run/out$i.log" 2>&1) &
    perfpid=$!
    pids+=("$perfpid")
    ppid=$(child_of "$perfpid") || { echo "measure-x: flurn did not start" >&2; return 1; }
    sleep 1.5
    kill "$ppid" 2>/dev/null || true
    wait "$perfpid" 2>/dev/null || true
    all+=("$(start_ms "$run/start$i.data" "$ppid")")
  done
  kill "$xpid" 2>/dev/null || true
  wait "$xpid" 2>/dev/null || true
  r_starts="${all[*]}"
  r_start=$(printf '%s\n' "${all[@]}" | grep -v nan | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
}

programs=(xsnow)
[[ $xsnow_only -eq 0 ]] && programs=(flurn xsnow)
[[ -n $picture ]] && programs=(flurn)
declare -A cpu xcpu rss level period p99 frames
echo "measure-x: ${warmup} s warm-up, ${seconds} s measured, sizes: $sizes" >&2
for size in $sizes; do
  for prog in "${programs[@]}"; do
    echo "measure-x: $prog at $size ..." >&2
    case $prog in
      flurn)
        make_app "$tmp/run-flurn-$size/app"
        measure flurn "$size" "$tmp/run-flurn-$size/app/flurn"
        level[$size]=$r_level ;;
      xsnow) measure xsnow "$size" "$XSNOW" "${XSNOW_ARGS[@]}" ;;
    esac
    cpu[$prog,$size]=$r_cpu xcpu[$prog,$size]=$r_xcpu rss[$prog,$size]=$r_rss
    period[$prog,$size]=$r_period p99[$prog,$size]=$r_p99 frames[$prog,$size]=$r_frames
  done
done
first_size=${sizes%% *}
r_start=nan r_starts=
if [[ $xsnow_only -eq 0 && -z $picture && $have_perf -eq 1 && $starts -gt 0 ]]; then
  echo "measure-x: $starts starts of flurn at $first_size ..." >&2
  start_times "$first_size" "$starts"
fi

per_frame() {  # per_frame CPU_S_PER_S PERIOD_MS -> ms
  awk -v c="$1" -v p="$2" 'BEGIN { if (p == "nan" || p <= 0) print "nan"; else printf "%.3f", c * p }'
}

echo
echo "| program | screen | program CPU (s/s) | X server CPU (s/s) | together (s/s) | program CPU / frame (ms) | X CPU / frame (ms) | frame period mean / p99 (ms) | peak RSS (MB) |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for size in $sizes; do
  for prog in "${programs[@]}"; do
    if [[ $prog == flurn ]]; then
      pf=$(per_frame "${cpu[$prog,$size]}" "${period[$prog,$size]}")
      xf=$(per_frame "${xcpu[$prog,$size]}" "${period[$prog,$size]}")
      pp="${period[$prog,$size]} / ${p99[$prog,$size]}"
    else
      pf=— xf=— pp=—
    fi
    awk -v p="$prog" -v s="$size" -v c="${cpu[$prog,$size]}" -v x="${xcpu[$prog,$size]}" -v r="${rss[$prog,$size]}" \
      -v pf="$pf" -v xf="$xf" -v pp="$pp" \
      'BEGIN { printf "| %s | %s | %.4f | %.4f | %.4f | %s | %s | %s | %.1f |\n", p, s, c, x, c + x, pf, xf, pp, r / 1024 }'
  done
done
[[ -n $r_starts ]] && echo && echo "start to first frame at $first_size (ms): $r_starts"
echo
[[ $xsnow_only -eq 1 || -n $picture ]] && exit 0

failed=0
verdict() {  # verdict OK TEXT
  if [[ $1 -eq 1 ]]; then echo "PASS  $2"; else echo "FAIL  $2"; failed=1; fi
}
broken=0
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "nan" && a + 0 <= b + 0) ? 1 : 0 }'; }
for size in $sizes; do
  verdict "$([[ ${level[$size]} == ok ]] && echo 1 || echo 0)" \
    "flurn at $size ran with 91 flakes (FLURN=1 written back at exit)"
  [[ ${level[$size]} == ok ]] || broken=1
  if [[ -n ${GOAL_RATIO[$size]:-} ]]; then
    line=$(awk -v f="${cpu[flurn,$size]}" -v fx="${xcpu[flurn,$size]}" -v s="${cpu[xsnow,$size]}" \
               -v sx="${xcpu[xsnow,$size]}" -v max="${GOAL_RATIO[$size]}" -v size="$size" 'BEGIN {
      a = f + fx; b = s + sx
      if (b <= 0) { print "0 xsnow used no CPU at all; no ratio"; exit }
      printf "%d (flurn + X) / (xsnow + X) at %s = %.4f / %.4f = %.3f <= %s\n", (a / b <= max), size, a, b, a / b, max }')
    verdict "${line%% *}" "${line#* }"
    [[ $line == *"no ratio"* ]] && broken=1
  fi
  [[ -n ${period[flurn,$size]} && ${period[flurn,$size]} != nan ]] || broken=1  # no frame sleeps recorded
  pf=$(per_frame "${cpu[flurn,$size]}" "${period[flurn,$size]}")
  xf=$(per_frame "${xcpu[flurn,$size]}" "${period[flurn,$size]}")
  verdict "$(le "$pf" $GOAL_FRAME_MS)" "flurn's CPU per frame at $size $pf ms <= $GOAL_FRAME_MS ms"
  verdict "$(le "$xf" $GOAL_XFRAME_MS)" "X server's CPU per flurn frame at $size $xf ms <= $GOAL_XFRAME_MS ms"
  verdict "$(le "${period[flurn,$size]}" $GOAL_PERIOD_MS)" \
    "flurn's frame period at $size, mean ${period[flurn,$size]} ms <= $GOAL_PERIOD_MS ms (p99 ${p99[flurn,$size]} ms)"
  if [[ -n ${GOAL_RSS_KB[$size]:-} ]]; then
    verdict $((rss[flurn,$size] <= GOAL_RSS_KB[$size])) \
      "flurn peak RSS at $size $(awk -v r="${rss[flurn,$size]}" 'BEGIN { printf "%.1f", r / 1024 }') MB <= $((GOAL_RSS_KB[$size] / 1024)) MB"
  fi
done
if [[ $starts -gt 0 ]]; then
  verdict "$(le "$r_start" $GOAL_START_MS)" "start to first frame at $first_size, median of $starts: $r_start ms <= $GOAL_START_MS ms"
fi
if [[ $broken -eq 1 ]]; then exit 1; fi
exit $((failed ? 3 : 0))
