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
