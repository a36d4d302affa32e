#!/usr/bin/env bash
# Measures the real program under Xvfb beside the landed build of it, xsnow
# from the Debian package (91 flakes each) and the floor of a frame on X
# (bench/x_floor.cpp: the same frame's rectangles filled with one request
# from a pixmap the server holds). All four run at the same time, each on a
# fresh, identical Xvfb of its own, in rounds whose start order rotates
# (A/B/A/B); the figures are the medians over the rounds:
#   - CPU seconds per wall second of each program and of its X server, from
#     the run time the kernel keeps per thread (/proc/PID/task/*/schedstat),
#     and per frame for the programs with a frame loop of 25 ms;
#   - their frame period, mean and 99th percentile, from the times of their
#     own frame sleeps (the nanosleep of the frame loop, recorded by perf on
#     the syscall tracepoint: the kernel notes the time, the program is not
#     slowed);
#   - start to first frame: from the exec of flurn to its first frame sleep,
#     which follows the first frame's present (median of 10 starts at the
#     first size);
#   - the program's peak RSS (VmHWM from /proc/PID/status).
# Prints Markdown tables and PASS/FAIL per goal; exits 1 when a run goes
# wrong (a measurement could not be taken), 3 when every run went right and
# only a goal is not met. Goals (at 1920x1080 / 3840x2160):
#   (flurn + X) / (landed build + X), CPU per frame  <= 0.8
#   (flurn + X) / (xsnow + X), CPU per wall second   <= 0.16 / 0.085, and
#                                                    <= 0.12 / 0.06
#   flurn's CPU per frame                            <= 0.20 ms
#   its X server's CPU per frame                     <= 0.12 ms
#   frame period, mean                               <= 25.4 ms
#   start to first frame, median of 10 (1920x1080)   <= 120 ms
#   flurn's peak RSS, no picture                     <= 34 MB / 60 MB
# The distance to the floor, (flurn + X) / (floor + X) per frame, is
# reported without a goal. Also checks that each flurn really ran the heavy
# snow level (it writes FLURN=1 back when a key ends it).
#
#   bench/measure-x.sh [--seconds N] [--warmup N] [--rounds N] [--sizes "WxH ..."]
#                      [--starts N] [--baseline REF | --no-baseline] [--floor EXE]
#                      [--picture FILE] [--xsnow-only] [FLURN]
#
# FLURN defaults to build/bench/flurn, the floor to build/bench/bench/x_floor.
# The landed build is flurn built from git's REF into
# build/bench-landed/<commit> (once per commit; Release, the program alone).
# REF defaults to the merge-base of HEAD and main (or origin/main), and to
# HEAD's first parent where that is HEAD itself (on main: the build before
# the last merge). --no-baseline, or a tree that is no git checkout, leaves
# it out. --xsnow-only measures xsnow alone (to try the script out) and
# checks no goal. --picture FILE measures flurn alone with that picture as
# its background (FILE= in its settings), for the peak RSS of a start with a
# large picture; it checks no goal.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
me=measure-x
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"

seconds=20
warmup=4
rounds=4
sizes="1920x1080 3840x2160"
starts=10
xsnow_only=0
picture=
baseline=default
flurn="$root/build/bench/flurn"
floor="$root/build/bench/bench/x_floor"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --starts) starts=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --no-baseline) baseline=; shift ;;
    --floor) floor=$2; shift 2 ;;
    --picture) picture=$(realpath "$2"); shift 2 ;;
    --xsnow-only) xsnow_only=1; shift ;;
    -h|--help) sed -n '2,47p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
# The same ratio with all the programs running at the same time.
declare -A GOAL_RATIO_TOGETHER=([1920x1080]=0.16 [3840x2160]=0.085)
GOAL_LANDED=0.8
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
trap cleanup EXIT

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


# The landed build: flurn built from a commit of this checkout, once per
# commit, in build/bench-landed/<commit>. landed_ref (bench/lib.sh) prints
# the commit that --baseline names (see the top), landed_build builds it and
# prints the path of its executable.

landed=
landed_commit=
if [[ $xsnow_only -eq 0 && -z $picture && -n $baseline ]]; then
  if ! landed_commit=$(landed_ref "$baseline"); then
    [[ $baseline != default ]] && { echo "measure-x: no commit $baseline" >&2; exit 1; }
    echo "measure-x: no main branch or no git checkout here; no landed build to compare with" >&2
    landed_commit=
  fi
  [[ -n $landed_commit ]] && { landed=$(landed_build "$landed_commit") || exit 1; }
fi
if [[ $xsnow_only -eq 0 && -z $picture && ! -x $floor ]]; then
  echo "measure-x: no floor program at $floor (build the bench preset first)" >&2
  exit 1
fi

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

# A copy of an executable beside its own settings file, so that the run
# neither reads nor writes the build's flurn.ini.
make_app() {
  local app=$1 exe=$2
  mkdir -p "$app"
  cp "$exe" "$app/flurn"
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

# One program of a round: its folder, its X server and display, its process
# and the perf that started it.
declare -A p_dir p_xpid p_pid p_perf
# start_prog NAME WxH ROUND: a fresh Xvfb, and the program on it.
start_prog() {
  local name=$1 size=$2 round=$3 dir
  dir="$tmp/round$round-$size-$name"
  mkdir -p "$dir/home" "$dir/xdg"
  chmod 700 "$dir/xdg"
  start_xvfb "$dir" "$size"
  p_dir[$name]=$dir p_xpid[$name]=$r_xpid p_perf[$name]=
  local -a cmd
  case $name in
    flurn) make_app "$dir/app" "$flurn"; cmd=("$dir/app/flurn") ;;
    landed) make_app "$dir/app" "$landed"; cmd=("$dir/app/flurn") ;;
    floor) cmd=("$floor") ;;
    xsnow) cmd=("$XSNOW" "${XSNOW_ARGS[@]}") ;;
  esac
  local -a run=(env HOME="$dir/home" XDG_RUNTIME_DIR="$dir/xdg" DISPLAY="$r_display" QT_QPA_PLATFORM=xcb)
  if [[ $name != xsnow && $have_perf -eq 1 ]]; then
    (cd "$dir" && exec "${run[@]}" perf record -q -k CLOCK_MONOTONIC -e syscalls:sys_enter_clock_nanosleep \
       -e syscalls:sys_enter_nanosleep -o "$dir/perf.data" -- "${cmd[@]}" >"$dir/out.log" 2>&1) &
    p_perf[$name]=$!
    pids+=("$!")
    p_pid[$name]=$(child_of "${p_perf[$name]}") || { echo "measure-x: $name did not start at $size" >&2; return 1; }
  else
    (cd "$dir" && exec "${run[@]}" "${cmd[@]}" >"$dir/out.log" 2>&1) &
    p_pid[$name]=$!
  fi
  pids+=("${p_pid[$name]}")
  p_display[$name]=$r_display
}
declare -A p_display

# Ends a flurn of a round with a key, as a user would; the way out writes
# the settings in force, and FLURN=1 read back shows that the run had the
# heavy snow level. Prints ok or unknown.
stop_flurn() {
  local name=$1 size=$2 pid=${p_pid[$1]} ini="${p_dir[$1]}/app/flurn.ini"
  DISPLAY="${p_display[$name]}" xdotool key space 2>/dev/null || true
  heavy_at_end "$pid" "$ini" "$name did not quit on a key at $size" "$name's settings file after the run at $size"
}

# Figures per program, size and round: cpu, xcpu, rss, period, p99, level,
# keyed "NAME,WxH,ROUND".
declare -A cpu xcpu rss period p99 level
# measure_round WxH ROUND NAME...: the programs started in the order given,
# warmed up and measured over the same seconds, then ended.
measure_round() {
  local size=$1 round=$2 name
  shift 2
  for name in "$@"; do p_pid[$name]= p_perf[$name]= p_xpid[$name]=; done
  for name in "$@"; do start_prog "$name" "$size" "$round" || return 1; done
  sleep "$warmup"
  warm p_pid p_dir "$size" "$@" || return 1
  local m0 m1 key
  measure_window p_pid p_xpid xcpu "$size" "$round" "$@" || return 1
  for name in "$@"; do
    key="$name,$size,$round"
    period[$key]=nan p99[$key]=nan level[$key]=
    case $name in
      flurn|landed) level[$key]=$(stop_flurn "$name" "$size") ;;
    esac
    kill "${p_pid[$name]}" 2>/dev/null || true
    wait "${p_pid[$name]}" 2>/dev/null || true
    if [[ -n ${p_perf[$name]} ]]; then
      wait "${p_perf[$name]}" 2>/dev/null || true
      local frames
      read -r period[$key] p99[$key] frames < <(frame_stats "${p_dir[$name]}/perf.data" "${p_pid[$name]}" "$m0" "$m1")
    fi
    kill "${p_xpid[$name]}" 2>/dev/null || true
    wait "${p_xpid[$name]}" 2>/dev/null || true
    p_pid[$name]= p_perf[$name]= p_xpid[$name]=
  done
  pids=()  # all ended and waited for (see end_programs)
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
    make_app "$app" "$flurn"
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
  pids=()  # all ended and waited for (see end_programs)
  r_starts="${all[*]}"
  r_start=$(median "${all[@]}")
}

programs=(xsnow)
if [[ -n $picture ]]; then
  programs=(flurn)
elif [[ $xsnow_only -eq 0 ]]; then
  programs=(flurn)
  [[ -n $landed ]] && programs+=(landed)
  programs+=(xsnow floor)
fi
run_rounds p_pid p_perf p_xpid "${programs[@]}" || exit 1
first_size=${sizes%% *}
r_start=nan r_starts=
if [[ $xsnow_only -eq 0 && -z $picture && $have_perf -eq 1 && $starts -gt 0 ]]; then
  echo "measure-x: $starts starts of flurn at $first_size ..." >&2
  start_times "$first_size" "$starts"
fi

per_frame() {  # per_frame CPU_S_PER_S PERIOD_MS -> ms
  awk -v c="$1" -v p="$2" 'BEGIN { if (p == "nan" || p <= 0) print "nan"; else printf "%.4f", c * p }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || b <= 0) print "nan"; else printf "%.3f", a / b }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan") print "nan"; else printf "%.4f", a + b }'; }

# The medians over the rounds, keyed "NAME,WxH": m_cpu, m_xcpu, m_pf and
# m_xf (per frame, ms), m_period, m_p99, m_rss; and per round the frame's
# cost with its X server's, f_both "NAME,WxH,ROUND".
declare -A m_cpu m_xcpu m_pf m_xf m_period m_p99 m_rss f_both s_both
for size in $sizes; do
  for prog in "${programs[@]}"; do
    vc=() vx=() vpf=() vxf=() vp=() v99=() vr=()
    for round in $(seq "$rounds"); do
      k="$prog,$size,$round"
      pf=$(per_frame "${cpu[$k]}" "${period[$k]}") xf=$(per_frame "${xcpu[$k]}" "${period[$k]}")
      f_both[$k]=$(sum "$pf" "$xf") s_both[$k]=$(sum "${cpu[$k]}" "${xcpu[$k]}")
      vc+=("${cpu[$k]}") vx+=("${xcpu[$k]}") vpf+=("$pf") vxf+=("$xf") vp+=("${period[$k]}") v99+=("${p99[$k]}")
      vr+=("${rss[$k]}")
    done
    k="$prog,$size"
    m_cpu[$k]=$(median "${vc[@]}") m_xcpu[$k]=$(median "${vx[@]}") m_pf[$k]=$(median "${vpf[@]}")
    m_xf[$k]=$(median "${vxf[@]}") m_period[$k]=$(median "${vp[@]}") m_p99[$k]=$(median "${v99[@]}")
    m_rss[$k]=$(median "${vr[@]}")
  done
done

echo
echo "| program | screen | program CPU (s/s) | X server CPU (s/s) | together (s/s) | program CPU / frame (ms) | X CPU / frame (ms) | together / frame (ms) | frame period mean / p99 (ms) | peak RSS (MB) |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for size in $sizes; do
  for prog in "${programs[@]}"; do
    k="$prog,$size"
    if [[ $prog == xsnow ]]; then pf=— xf=— both=— pp=—
    else pf=${m_pf[$k]} xf=${m_xf[$k]} both=$(sum "$pf" "$xf") pp="${m_period[$k]} / ${m_p99[$k]}"; fi
    awk -v p="$prog" -v s="$size" -v c="${m_cpu[$k]}" -v x="${m_xcpu[$k]}" -v r="${m_rss[$k]}" \
      -v pf="$pf" -v xf="$xf" -v both="$both" -v pp="$pp" \
      'BEGIN { printf "| %s | %s | %.4f | %.4f | %.4f | %s | %s | %s | %s | %.1f |\n", p, s, c, x, c + x, pf, xf, both, pp, r / 1024 }'
  done
done
echo
echo "medians over $rounds rounds; the landed build: ${landed_commit:-none}; huge pages reserved:" \
  "$(awk '/^HugePages_Total:/ { n = $2 } /^Hugepagesize:/ { kb = $2 } END { printf "%d of %d kB", n, kb }' /proc/meminfo)" \
  "(vm.nr_hugepages; flurn keeps its visible surface on them where there are enough)"
[[ -n $r_starts ]] && echo && echo "start to first frame at $first_size (ms): $r_starts"
echo
[[ $xsnow_only -eq 1 || -n $picture ]] && exit 0

# Per round, flurn with its X server against each of the others, and the
# median of those ratios: per frame against the landed build and the floor,
# per wall second against xsnow.
declare -A q_landed q_xsnow q_floor
echo "| screen | (flurn + X) / (landed + X), per frame | (flurn + X) / (xsnow + X), per second | (flurn + X) / (floor + X), per frame |"
echo "|---|---|---|---|"
for size in $sizes; do
  vl=() vs=() vf=()
  for round in $(seq "$rounds"); do
    [[ -n $landed ]] && vl+=("$(ratio "${f_both[flurn,$size,$round]}" "${f_both[landed,$size,$round]}")")
    vs+=("$(ratio "${s_both[flurn,$size,$round]}" "${s_both[xsnow,$size,$round]}")")
    vf+=("$(ratio "${f_both[flurn,$size,$round]}" "${f_both[floor,$size,$round]}")")
  done
  q_landed[$size]=$(median "${vl[@]}") q_xsnow[$size]=$(median "${vs[@]}") q_floor[$size]=$(median "${vf[@]}")
  echo "| $size | ${q_landed[$size]} (${vl[*]:-not measured}) | ${q_xsnow[$size]} (${vs[*]}) | ${q_floor[$size]} (${vf[*]}) |"
done
echo

failed=0
verdict() {  # verdict OK TEXT
  if [[ $1 -eq 1 ]]; then echo "PASS  $2"; else echo "FAIL  $2"; failed=1; fi
}
broken=0
for size in $sizes; do
  for prog in flurn landed; do
    [[ $prog == landed && -z $landed ]] && continue
    for round in $(seq "$rounds"); do
      [[ ${level[$prog,$size,$round]} == ok ]] && continue
      verdict 0 "$prog at $size, round $round, ran with 91 flakes (FLURN=1 written back at exit)"
      broken=1
    done
  done
  [[ $broken -eq 0 ]] && verdict 1 "every flurn at $size ran with 91 flakes (FLURN=1 written back at exit)"
  if [[ -n $landed ]]; then
    verdict "$(le "${q_landed[$size]}" $GOAL_LANDED)" \
      "(flurn + X) / (landed + X) per frame at $size = ${q_landed[$size]} <= $GOAL_LANDED"
  fi
  a=$(sum "${m_cpu[flurn,$size]}" "${m_xcpu[flurn,$size]}") b=$(sum "${m_cpu[xsnow,$size]}" "${m_xcpu[xsnow,$size]}")
  [[ $(le "$b" 0) -eq 1 ]] && { echo "xsnow used no CPU at all at $size; no ratio"; broken=1; }
  if [[ -n ${GOAL_RATIO_TOGETHER[$size]:-} ]]; then
    verdict "$(le "${q_xsnow[$size]}" "${GOAL_RATIO_TOGETHER[$size]}")" \
      "(flurn + X) / (xsnow + X) at $size, all running together = ${q_xsnow[$size]} <= ${GOAL_RATIO_TOGETHER[$size]}"
  fi
  if [[ -n ${GOAL_RATIO[$size]:-} ]]; then
    verdict "$(le "${q_xsnow[$size]}" "${GOAL_RATIO[$size]}")" \
      "(flurn + X) / (xsnow + X) at $size = $a / $b (medians) -> ${q_xsnow[$size]} <= ${GOAL_RATIO[$size]}"
  fi
  [[ ${m_period[flurn,$size]} != nan ]] || broken=1  # no frame sleeps recorded
  verdict "$(le "${m_pf[flurn,$size]}" $GOAL_FRAME_MS)" "flurn's CPU per frame at $size ${m_pf[flurn,$size]} ms <= $GOAL_FRAME_MS ms"
  verdict "$(le "${m_xf[flurn,$size]}" $GOAL_XFRAME_MS)" \
    "X server's CPU per flurn frame at $size ${m_xf[flurn,$size]} ms <= $GOAL_XFRAME_MS ms"
  verdict "$(le "${m_period[flurn,$size]}" $GOAL_PERIOD_MS)" \
    "flurn's frame period at $size, mean ${m_period[flurn,$size]} ms <= $GOAL_PERIOD_MS ms (p99 ${m_p99[flurn,$size]} ms)"
  if [[ -n ${GOAL_RSS_KB[$size]:-} ]]; then
    verdict "$(le "${m_rss[flurn,$size]}" "${GOAL_RSS_KB[$size]}")" \
      "flurn peak RSS at $size $(awk -v r="${m_rss[flurn,$size]}" 'BEGIN { printf "%.1f", r / 1024 }') MB <= $((GOAL_RSS_KB[$size] / 1024)) MB"
  fi
done
if [[ $starts -gt 0 && $have_perf -eq 1 ]]; then
  verdict "$(le "$r_start" $GOAL_START_MS)" "start to first frame at $first_size, median of $starts: $r_start ms <= $GOAL_START_MS ms"
fi
if [[ $broken -eq 1 ]]; then exit 1; fi
exit $((failed ? 3 : 0))
