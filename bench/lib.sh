# Helpers the whole-process measurements share (bench/measure-x.sh,
# bench/measure-wayland.sh); sourced, with root set to the source tree and
# me to the script's name for its messages.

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
monotonic() { python3 -c 'import time; print(time.clock_gettime(time.CLOCK_MONOTONIC))'; }

# What a measurement script started (the global array pids) ends with it,
# and its scratch folder $tmp goes: trap cleanup EXIT.
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}

# end_programs PIDS PERFS SERVERS NAME...: ends what a round that went wrong
# left running of each NAME (its program, perf and display server, their ids
# in the associative arrays named), and forgets the ids.
end_programs() {
  local -n ep_pids=$1 ep_perfs=$2 ep_servers=$3
  local name p
  shift 3
  for name in "$@"; do
    for p in "${ep_pids[$name]:-}" "${ep_perfs[$name]:-}" "${ep_servers[$name]:-}"; do
      [[ -n $p ]] && { kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; }
    done
    ep_pids[$name]= ep_perfs[$name]= ep_servers[$name]=
  done
  pids=()  # all ended and waited for: none may be killed again, the ids may be another's by now
}

# heavy_at_end PID INI NOT_ENDED SETTINGS: once a flurn was asked to end,
# waits up to 5 s for it; its way out writes the settings in force, and
# FLURN=1 among the five keys shows that the run had the heavy snow level.
# Prints ok, or unknown after saying NOT_ENDED, or SETTINGS and the file.
heavy_at_end() {
  local pid=$1 ini=$2 i
  for i in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "$me: $3" >&2
    echo unknown
  elif grep -qx 'FLURN=1' "$ini" && [[ $(grep -c '=' "$ini") -eq 5 ]]; then
    echo ok
  else
    echo "$me: $4:" >&2
    cat "$ini" >&2
    echo unknown
  fi
}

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

# run_rounds PIDS PERFS SERVERS NAME...: the script's measure_round at each
# size of $sizes, $rounds times, the programs NAME started in an order
# rotated by one each round. A shared machine may take a display away
# between its announcement and a program's start: a round that goes wrong
# is ended (end_programs, with the arrays named) and runs once more; false
# when that one goes wrong too.
run_rounds() {
  local arrays=("$1" "$2" "$3") size round i
  shift 3
  local -a order
  echo "$me: ${warmup} s warm-up, ${seconds} s measured, $rounds rounds, sizes: $sizes" >&2
  if [[ -n $landed ]]; then echo "$me: the landed build is ${landed_commit:0:12}" >&2; fi
  for size in $sizes; do
    for round in $(seq "$rounds"); do
      order=()
      for i in $(seq 0 $(($# - 1))); do order+=("${@:$(((i + round - 1) % $# + 1)):1}"); done
      echo "$me: $size, round $round: ${order[*]} ..." >&2
      measure_round "$size" "$round" "${order[@]}" && continue
      end_programs "${arrays[@]}" "${order[@]}"
      echo "$me: $size, round $round once more ..." >&2
      measure_round "$size" "$round" "${order[@]}" || return 1
    done
  done
}

# warm PIDS DIRS SIZE NAME...: true when every program NAME (its process id
# in the associative array named PIDS) outlived the warm-up; else says which
# did not, with the tail of its output (DIRS: its folder, out.log in it).
warm() {
  local -n warm_pids=$1 warm_dirs=$2
  local size=$3 name
  shift 3
  for name in "$@"; do
    kill -0 "${warm_pids[$name]}" 2>/dev/null && continue
    echo "$me: $name ended during warm-up at $size:" >&2
    tail -n 20 "${warm_dirs[$name]}/out.log" >&2
    return 1
  done
}

# measure_window PIDS SERVERS SERVER_CPU SIZE ROUND NAME...: over $seconds,
# the CPU seconds per wall second of each program NAME (into cpu) and of its
# display server (into the array named SERVER_CPU), and its peak RSS (into
# rss), keyed "NAME,SIZE,ROUND". PIDS and SERVERS name the associative
# arrays of their process ids. Sets m0 and m1, the window's monotonic times,
# for the frame periods read from perf afterwards. Fails when a program
# ended meanwhile.
measure_window() {
  local -n mw_pids=$1 mw_servers=$2 mw_server_cpu=$3
  local size=$4 round=$5 name key p1 s1 t1
  shift 5
  local -A p0 s0 t0
  m0=$(monotonic)
  for name in "$@"; do
    p0[$name]=$(runtime_ns "${mw_pids[$name]}") s0[$name]=$(runtime_ns "${mw_servers[$name]}") t0[$name]=$(now_ns)
  done
  sleep "$seconds"
  for name in "$@"; do
    p1=$(runtime_ns "${mw_pids[$name]}") s1=$(runtime_ns "${mw_servers[$name]}") t1=$(now_ns)
    kill -0 "${mw_pids[$name]}" 2>/dev/null || { echo "$me: $name ended while measured at $size" >&2; return 1; }
    key="$name,$size,$round"
    rss[$key]=$(peak_rss_kb "${mw_pids[$name]}")
    cpu[$key]=$(awk -v d=$((p1 - p0[$name])) -v ns=$((t1 - t0[$name])) 'BEGIN { printf "%.5f", d / ns }')
    mw_server_cpu[$key]=$(awk -v d=$((s1 - s0[$name])) -v ns=$((t1 - t0[$name])) 'BEGIN { printf "%.5f", d / ns }')
  done
  m1=$(monotonic)
}

# The median of the values given, "nan" and empty ones left out.
median() {
  printf '%s\n' "$@" | awk '$1 != "nan" && $1 != ""' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The landed commit to compare with: REF itself, or by default where HEAD
# left main (HEAD's parent when HEAD is on main).
landed_ref() {
  local ref=$1 main head base
  if [[ $ref != default ]]; then git -C "$root" rev-parse --verify -q "$ref^{commit}"; return; fi
  for main in main origin/main; do
    git -C "$root" rev-parse --verify -q "$main^{commit}" >/dev/null && break
    main=
  done
  [[ -n $main ]] || return 1
  head=$(git -C "$root" rev-parse HEAD) base=$(git -C "$root" merge-base HEAD "$main") || return 1
  if [[ $base == "$head" ]]; then git -C "$root" rev-parse --verify -q "HEAD^1"; else echo "$base"; fi
}

# The landed flurn of COMMIT, built once under build/bench-landed/.
landed_build() {
  local commit=$1 dir="$root/build/bench-landed/$1"
  if [[ ! -x $dir/build/flurn ]]; then
    echo "$me: building the landed flurn of ${commit:0:12} in $dir ..." >&2
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$root" archive "$commit" | tar -x -C "$dir/src"
    { cmake -S "$dir/src" -B "$dir/build" -DFLURN_BACKEND=qt -DFLURN_TESTS=OFF -DFLURN_BENCH=OFF \
        -DCMAKE_BUILD_TYPE=Release &&
      cmake --build "$dir/build" -j"$(nproc)" --target flurn; } >"$dir/build.log" 2>&1 ||
      { tail -n 20 "$dir/build.log" >&2; echo "$me: the landed flurn did not build" >&2; return 1; }
  fi
  echo "$dir/build/flurn"
}

# Comparisons of two figures, "nan" never passing: 1 or 0.
le() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "nan" && a + 0 <= b + 0) ? 1 : 0 }'; }
ge() { awk -v a="$1" -v b="$2" 'BEGIN { print (a != "nan" && a + 0 >= b + 0) ? 1 : 0 }'; }
