#!/usr/bin/env bash
# Measures the real program on Wayland beside the landed build of it and the
# floor of a frame there (bench/wl_floor.cpp: the same frame's rectangles
# copied into two wl_shm buffers and damaged, by a client with no toolkit),
# each on a headless compositor of its own: weston and sway, both with the
# pixman renderer. In the same rounds run flurn on a plain Xvfb (its X11
# path, the reference for the frame rate, the memory and the hidden case)
# and flurn on a sway whose visible workspace is another one (hidden: the
# compositor shows nothing of it and sends no frame callback). Everything
# runs at the same time, in rounds whose start order rotates; the figures
# are the medians over the rounds:
#   - CPU seconds per wall second of each program and of its compositor (or
#     X server), from the run time the kernel keeps per thread, and per
#     frame, with the frame period from the program's own frame sleeps
#     (perf on the syscall tracepoint, as bench/measure-x.sh);
#   - the program's peak RSS (VmHWM).
# weston's helper clients (its shell's panel and background, its keyboard)
# draw nothing while a full-screen window covers the output and are not
# counted. Prints Markdown tables and PASS/FAIL per goal; exits 1 when a run
# goes wrong (a measurement could not be taken), 3 when every run went right
# and only a goal is not met. Goals, at each size, on weston and on sway:
#   (flurn + compositor) / (floor + compositor), CPU per frame   <= 1.2
#   flurn's frames a second / flurn's own on X11                 >= 0.97
#   flurn's peak RSS <= flurn's on X11 + two screen-sized buffers + 8 MiB
#   hidden (on sway): (flurn + sway) per frame <= (flurn + X) per frame
# Also checks that each flurn really ran the heavy snow level (it writes
# FLURN=1 back when SIGTERM ends it).
#
#   bench/measure-wayland.sh [--seconds N] [--warmup N] [--rounds N] [--sizes "WxH ..."]
#                            [--baseline REF | --no-baseline] [--floor EXE] [FLURN]
#
# FLURN defaults to build/bench/flurn, the floor to build/bench/bench/wl_floor;
# the landed build and --baseline as in bench/measure-x.sh. sway refuses to
# run as root: run by root, the sways run as the user nobody.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
me=measure-wayland
# shellcheck source=bench/lib.sh
. "$root/bench/lib.sh"

seconds=20
warmup=4
rounds=4
sizes="1920x1080 3840x2160"
baseline=default
flurn="$root/build/bench/flurn"
floor="$root/build/bench/bench/wl_floor"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --warmup) warmup=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --sizes) sizes=$2; shift 2 ;;
    --baseline) baseline=$2; shift 2 ;;
    --no-baseline) baseline=; shift ;;
    --floor) floor=$2; shift 2 ;;
    -h|--help) sed -n '2,37p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "measure-wayland: unknown option $1" >&2; exit 2 ;;
    *) flurn=$1; shift ;;
  esac
done

GOAL_FLOOR=1.2
GOAL_FPS=0.97
GOAL_RSS_EXTRA_KB=$((8 * 1024))
GOAL_HIDDEN=1.0

for tool in weston sway swaymsg Xvfb perf; do
  command -v "$tool" >/dev/null || { echo "measure-wayland: $tool is missing (scripts/install-deps bench)" >&2; exit 1; }
done
[[ -x $flurn ]] || { echo "measure-wayland: no program at $flurn (build the bench preset first)" >&2; exit 1; }
[[ -x $floor ]] || { echo "measure-wayland: no floor program at $floor (build the bench preset first)" >&2; exit 1; }
if ! perf record -q -e syscalls:sys_enter_clock_nanosleep -o /dev/null -- true >/dev/null 2>&1; then
  echo "measure-wayland: perf cannot record syscall tracepoints here; no frame period" >&2
  exit 1
fi
sway_user=()
if [[ $(id -u) -eq 0 ]]; then
  id nobody >/dev/null 2>&1 || { echo "measure-wayland: no user nobody to run sway as" >&2; exit 1; }
  sway_user=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
fi

tmp="$(mktemp -d)"
chmod 755 "$tmp"
pids=()
trap cleanup EXIT

# The landed build, as bench/measure-x.sh makes it (the same folder serves both).
landed= landed_commit=
if [[ -n $baseline ]]; then
  if ! landed_commit=$(landed_ref "$baseline"); then
    [[ $baseline != default ]] && { echo "measure-wayland: no commit $baseline" >&2; exit 1; }
    echo "measure-wayland: no main branch or no git checkout here; no landed build to compare with" >&2
    landed_commit=
  fi
  [[ -n $landed_commit ]] && { landed=$(landed_build "$landed_commit") || exit 1; }
fi

# The runs of a round, each "PROGRAM@SERVER": flurn and the landed build and
# the floor on weston and on sway, flurn hidden on sway, flurn on Xvfb.
runs=(flurn@weston floor@weston flurn@sway floor@sway hidden@sway flurn@x11)
[[ -n $landed ]] && runs+=(landed@weston landed@sway)

declare -A r_dir r_spid r_pid r_perf r_ipc
# start_server RUN WxH: the run's compositor or X server, fresh; sets
# r_spid and the environment of the program in r_env.
start_server() {
  local run=$1 size=$2 dir=${r_dir[$1]} w=${2%x*} h=${2#*x} i
  case ${run#*@} in
    weston)
      (cd "$dir" && exec env XDG_RUNTIME_DIR="$dir/xdg" weston --backend=headless-backend.so --use-pixman \
         --width="$w" --height="$h" --socket=wl --idle-time=0 --no-config --log="$dir/server.log" \
         >"$dir/server.out" 2>&1) &
      r_spid[$run]=$!
      for i in $(seq 100); do [[ -S $dir/xdg/wl ]] && break; sleep 0.1; done
      [[ -S $dir/xdg/wl ]] || { echo "measure-wayland: weston did not start" >&2; return 1; }
      r_env=(XDG_RUNTIME_DIR="$dir/xdg" WAYLAND_DISPLAY="$dir/xdg/wl" QT_QPA_PLATFORM=wayland) ;;
    sway)
      mkdir -p "$dir/sway"
      printf 'xwayland disable\noutput * resolution %s\ndefault_border none\nworkspace 1\n' "$size" \
        >"$dir/sway/config"
      [[ ${#sway_user[@]} -gt 0 ]] && chown -R nobody "$dir/sway"
      chmod 700 "$dir/sway"
      (cd "$dir/sway" && exec env -i PATH="$PATH" HOME="$dir/sway" XDG_RUNTIME_DIR="$dir/sway" \
         WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 WLR_HEADLESS_OUTPUTS=1 \
         "${sway_user[@]}" sway -c "$dir/sway/config" >"$dir/server.out" 2>&1) &
      r_spid[$run]=$!
      local sock=
      for i in $(seq 100); do
        sock=$(ls "$dir"/sway/wayland-? 2>/dev/null | head -n1 || true)
        r_ipc[$run]=$(ls "$dir"/sway/sway-ipc.*.sock 2>/dev/null | head -n1 || true)
        [[ -n $sock && -n ${r_ipc[$run]} ]] && break
        sleep 0.1
      done
      [[ -n $sock && -n ${r_ipc[$run]} ]] || { tail -n 5 "$dir/server.out" >&2; echo "measure-wayland: sway did not start" >&2; return 1; }
      r_env=(XDG_RUNTIME_DIR="$dir/xdg" WAYLAND_DISPLAY="$sock" QT_QPA_PLATFORM=wayland) ;;
    x11)
      Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/server.out" &
      r_spid[$run]=$!
      for i in $(seq 100); do [[ -s "$dir/display" ]] && break; sleep 0.1; done
      [[ -s "$dir/display" ]] || { echo "measure-wayland: Xvfb did not start" >&2; return 1; }
      r_env=(XDG_RUNTIME_DIR="$dir/xdg" DISPLAY=":$(head -n1 "$dir/display")" QT_QPA_PLATFORM=xcb) ;;
  esac
  pids+=("${r_spid[$run]}")
}

# start_run RUN WxH ROUND
start_run() {
  local run=$1 size=$2 round=$3 dir prog=${1%@*} i
  dir="$tmp/round$round-$size-${run/@/-}"
  r_dir[$run]=$dir r_pid[$run]= r_perf[$run]= r_spid[$run]=
  mkdir -p "$dir/xdg" "$dir/home" "$dir/app"
  chmod 700 "$dir/xdg"
  start_server "$run" "$size" || return 1
  local -a cmd
  case $prog in
    floor) cmd=("$floor") ;;
    landed) cp "$landed" "$dir/app/flurn"; cmd=("$dir/app/flurn") ;;
    *) cp "$flurn" "$dir/app/flurn"; cmd=("$dir/app/flurn") ;;
  esac
  printf '[MAIN]\nFLURN=1\n' >"$dir/app/flurn.ini"
  (cd "$dir" && exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$dir/home" "${r_env[@]}" \
     perf record -q -k CLOCK_MONOTONIC -e syscalls:sys_enter_clock_nanosleep -e syscalls:sys_enter_nanosleep \
     -o "$dir/perf.data" -- "${cmd[@]}" >"$dir/out.log" 2>&1) &
  r_perf[$run]=$!
  pids+=("$!")
  for i in $(seq 50); do
    r_pid[$run]=$(pgrep -P "${r_perf[$run]}" | head -n1 || true)
    [[ -n ${r_pid[$run]} ]] && break
    sleep 0.02
  done
  [[ -n ${r_pid[$run]} ]] || { echo "measure-wayland: $run did not start at $size" >&2; return 1; }
  pids+=("${r_pid[$run]}")
}

# Ends a flurn with SIGTERM, as a session's end does; the way out writes the
# settings in force, and FLURN=1 read back shows the heavy snow level.
stop_flurn() {
  local run=$1 pid=${r_pid[$1]} ini="${r_dir[$1]}/app/flurn.ini"
  kill -TERM "$pid" 2>/dev/null || true
  heavy_at_end "$pid" "$ini" "$run did not end on SIGTERM" "$run's settings file after the run"
}

# Figures keyed "RUN,WxH,ROUND": cpu and scpu (s/s), period (ms), rss (kB), level.
declare -A cpu scpu period rss level
measure_round() {
  local size=$1 round=$2 run
  shift 2
  for run in "$@"; do start_run "$run" "$size" "$round" || return 1; done
  sleep 1
  # The hidden flurn's sway shows another workspace from here on.
  for run in "$@"; do
    [[ $run == hidden@sway ]] || continue
    swaymsg -s "${r_ipc[$run]}" workspace 2 >/dev/null || { echo "measure-wayland: swaymsg failed" >&2; return 1; }
  done
  sleep "$warmup"
  warm r_pid r_dir "$size" "$@" || return 1
  local m0 m1 key
  measure_window r_pid r_spid scpu "$size" "$round" "$@" || return 1
  for run in "$@"; do
    key="$run,$size,$round"
    level[$key]=ok
    [[ $run == floor@* ]] || level[$key]=$(stop_flurn "$run")
    kill "${r_pid[$run]}" 2>/dev/null || true
    wait "${r_pid[$run]}" 2>/dev/null || true
    wait "${r_perf[$run]}" 2>/dev/null || true
    read -r period[$key] _ < <(frame_stats "${r_dir[$run]}/perf.data" "${r_pid[$run]}" "$m0" "$m1")
    kill "${r_spid[$run]}" 2>/dev/null || true
    wait "${r_spid[$run]}" 2>/dev/null || true
    r_pid[$run]= r_perf[$run]= r_spid[$run]=
  done
  pids=()
}

run_rounds r_pid r_perf r_spid "${runs[@]}" || exit 1

calc() { awk "BEGIN { a = \"$2\"; b = \"$3\"; if (a == \"nan\" || b == \"nan\" || (\"$1\" == \"/\" && b + 0 <= 0)) print \"nan\"; else printf \"%.4f\", a $1 b }"; }
# Per round, the program's and its server's CPU per frame together (ms).
declare -A both m_cpu m_scpu m_pf m_sf m_both m_period m_rss
for size in $sizes; do
  for run in "${runs[@]}"; do
    vc=() vs=() vpf=() vsf=() vb=() vp=() vr=()
    for round in $(seq "$rounds"); do
      k="$run,$size,$round"
      pf=$(calc '*' "${cpu[$k]}" "${period[$k]}") sf=$(calc '*' "${scpu[$k]}" "${period[$k]}")
      both[$k]=$(calc + "$pf" "$sf")
      vc+=("${cpu[$k]}") vs+=("${scpu[$k]}") vpf+=("$pf") vsf+=("$sf") vb+=("${both[$k]}") vp+=("${period[$k]}")
      vr+=("${rss[$k]}")
    done
    k="$run,$size"
    m_cpu[$k]=$(median "${vc[@]}") m_scpu[$k]=$(median "${vs[@]}") m_pf[$k]=$(median "${vpf[@]}")
    m_sf[$k]=$(median "${vsf[@]}") m_both[$k]=$(median "${vb[@]}") m_period[$k]=$(median "${vp[@]}")
    m_rss[$k]=$(median "${vr[@]}")
  done
done

echo
echo "| program | server | screen | program CPU / frame (ms) | server CPU / frame (ms) | together / frame (ms) | frame period (ms) | frames a second | peak RSS (MB) |"
echo "|---|---|---|---:|---:|---:|---:|---:|---:|"
for size in $sizes; do
  for run in "${runs[@]}"; do
    k="$run,$size"
    awk -v p="${run%@*}" -v s="${run#*@}" -v z="$size" -v pf="${m_pf[$k]}" -v sf="${m_sf[$k]}" -v b="${m_both[$k]}" \
      -v per="${m_period[$k]}" -v r="${m_rss[$k]}" \
      'BEGIN { printf "| %s | %s | %s | %s | %s | %s | %s | %s | %.1f |\n", p, s, z, pf, sf, b, per,
               (per == "nan" ? "nan" : sprintf("%.1f", 1000 / per)), r / 1024 }'
  done
done
echo
echo "medians over $rounds rounds; the landed build: ${landed_commit:-none}"
echo

failed=0 broken=0
verdict() {
  if [[ $1 -eq 1 ]]; then echo "PASS  $2"; else echo "FAIL  $2"; failed=1; fi
}
echo "| screen | server | (flurn + server) / (floor + server) | (landed + server) / (floor + server) | frames a second / X11's | peak RSS − X11's (MB) |"
echo "|---|---|---:|---:|---:|---:|"
declare -A q_floor q_landed q_fps q_rss
for size in $sizes; do
  w=${size%x*} h=${size#*x}
  for server in weston sway; do
    vf=() vl=() vfps=()
    for round in $(seq "$rounds"); do
      vf+=("$(calc / "${both[flurn@$server,$size,$round]}" "${both[floor@$server,$size,$round]}")")
      [[ -n $landed ]] && vl+=("$(calc / "${both[landed@$server,$size,$round]}" "${both[floor@$server,$size,$round]}")")
      vfps+=("$(calc / "${period[flurn@x11,$size,$round]}" "${period[flurn@$server,$size,$round]}")")
    done
    k="$size,$server"
    q_floor[$k]=$(median "${vf[@]}") q_landed[$k]=$(median "${vl[@]}") q_fps[$k]=$(median "${vfps[@]}")
    q_rss[$k]=$(calc - "${m_rss[flurn@$server,$size]}" "${m_rss[flurn@x11,$size]}")
    awk -v z="$size" -v s="$server" -v f="${q_floor[$k]} (${vf[*]})" -v l="${q_landed[$k]}" \
      -v fps="${q_fps[$k]}" -v r="${q_rss[$k]}" \
      'BEGIN { printf "| %s | %s | %s | %s | %s | %.1f |\n", z, s, f, l, fps, r / 1024 }'
  done
done
echo

for size in $sizes; do
  w=${size%x*} h=${size#*x}
  for run in "${runs[@]}"; do
    [[ $run == floor@* ]] && continue
    for round in $(seq "$rounds"); do
      [[ ${level[$run,$size,$round]} == ok ]] && continue
      verdict 0 "$run at $size, round $round, ran with 91 flakes (FLURN=1 written back at exit)"
      broken=1
    done
    [[ ${m_period[$run,$size]} != nan ]] || { echo "measure-wayland: no frame sleeps of $run at $size"; broken=1; }
  done
  buffers_kb=$((2 * w * h * 4 / 1024))
  for server in weston sway; do
    k="$size,$server"
    verdict "$(le "${q_floor[$k]}" $GOAL_FLOOR)" \
      "(flurn + $server) / (floor + $server) per frame at $size = ${q_floor[$k]} <= $GOAL_FLOOR"
    verdict "$(ge "${q_fps[$k]}" $GOAL_FPS)" \
      "flurn's frames a second on $server / on X11 at $size = ${q_fps[$k]} >= $GOAL_FPS"
    verdict "$(le "${q_rss[$k]}" $((buffers_kb + GOAL_RSS_EXTRA_KB)))" \
      "flurn's peak RSS on $server at $size = X11's + $(awk -v r="${q_rss[$k]}" 'BEGIN { printf "%.1f", r / 1024 }') MB <= two buffers + 8 MiB ($(((buffers_kb + GOAL_RSS_EXTRA_KB) / 1024)) MB)"
  done
  vh=()
  for round in $(seq "$rounds"); do vh+=("$(calc / "${both[hidden@sway,$size,$round]}" "${both[flurn@x11,$size,$round]}")"); done
  qh=$(median "${vh[@]}")
  verdict "$(le "$qh" $GOAL_HIDDEN)" \
    "hidden on sway at $size: (flurn + sway) / (flurn + X) per frame = $qh (${vh[*]}) <= $GOAL_HIDDEN"
done
if [[ $broken -eq 1 ]]; then exit 1; fi
exit $((failed ? 3 : 0))
