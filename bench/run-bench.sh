#!/usr/bin/env bash
# Whole-process benchmark of fennlode and tarnwick against the cost of
# copying the same bytes with cat.
#
# Usage: bench/run-bench.sh [CACHE_DIR]
#   CACHE_DIR   corpus cache (default $VCD_BENCH_CACHE, then
#               ${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench); made by
#               bench/make-corpus.sh on the first run (about 1.3 GB)
#   BENCH_RUNS  timed runs per command after one warm-up (default 11, at least 5)
#   FENNLODE, TARNWICK
#               when both are set, time these binaries instead of building
#
# It builds both programs in Release in build-bench/, makes the corpus if
# needed, then for the 20- and the 40-minute corpus times, alternately,
#   fennlode video audio out.mpg   against   cat video audio > file
#   tarnwick stream.mpg            against   cat stream.mpg > file
# and prints the medians of wall, user and system time, the ratios program /
# copy, the peak resident memory of each program (GNU time) and the growth
# from 20 to 40 minutes, each with its target. The inputs are in the page
# cache (warm-up). Every timed run, program or copy, writes a new file in a
# new folder of its own; before it the previous run's folder is removed and
# the file system is synced, outside the timing, so no run pays for
# truncating or unlinking an earlier output. The folders are made in a
# scratch folder in the cache folder (same file system), removed at the end. The exit status is 0 when every step ran,
# whatever the figures; a target missed shows as FAIL.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${VCD_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench}}
cache=$(realpath -m "$cache") # the timed commands run in other folders
runs=${BENCH_RUNS:-11}
minutes_list=(20 40)

ratio_target=1.15
rss_target_kib=4096
growth_target=2.1

die() {
  printf 'run-bench: %s\n' "$*" >&2
  exit 1
}

if ! [[ $runs =~ ^[0-9]+$ ]] || ((runs < 5)); then die "BENCH_RUNS must be a number of at least 5"; fi
[[ -x /usr/bin/time ]] || die "/usr/bin/time is missing (Debian package time)"
command -v ffmpeg >/dev/null || die "ffmpeg is not on PATH (Debian package ffmpeg)"

# ---------------------------------------------------------------- build

build_dir="$root/build-bench"
if [[ -n ${FENNLODE:-} && -n ${TARNWICK:-} ]]; then
  fennlode=$(realpath "$FENNLODE")
  tarnwick=$(realpath "$TARNWICK")
  build_note="given binaries (FENNLODE, TARNWICK)"
else
  echo "== building fennlode and tarnwick (Release) in $build_dir"
  mkdir -p "$build_dir"
  build_log="$build_dir/bench-build.log"
  if ! { cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVCD_BUILD_TESTS=OFF &&
    cmake --build "$build_dir" -j "$(nproc)" --target fennlode tarnwick; } >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    die "build failed (log: $build_log)"
  fi
  fennlode="$build_dir/mux/fennlode"
  tarnwick="$build_dir/image/tarnwick"
  build_note="Release build in build-bench/"
fi
[[ -x $fennlode && -x $tarnwick ]] || die "fennlode or tarnwick binary missing"

# ---------------------------------------------------------------- corpus

echo "== corpus in $cache"
FENNLODE=$fennlode "$root/bench/make-corpus.sh" "$cache"

scratch=$(mktemp -d "$cache/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# ---------------------------------------------------------------- machine

compiler="(not built here)"
if [[ -f $build_dir/CMakeCache.txt && $build_note == Release* ]]; then
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  compiler=$("$cxx" --version | head -n 1)
fi
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ -n $(git -C "$root" status --porcelain 2>/dev/null) ]]; then commit+=" (with local changes)"; fi

echo "== machine and tools"
printf '%-12s %s\n' \
  command "bench/run-bench.sh $* (BENCH_RUNS=$runs)" \
  nproc "$(nproc)" \
  cpu "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)" \
  memory "$(free -m | awk '/^Mem:/ {print $2 " MiB"}')" \
  kernel "$(uname -sr)" \
  filesystem "$(df --output=fstype,source "$scratch" | tail -n 1 | xargs)" \
  commit "$commit" \
  programs "$build_note" \
  compiler "$compiler" \
  cmake "$(cmake --version | head -n 1)" \
  ffmpeg "$(ffmpeg -version | head -n 1)" \
  time "GNU time $(dpkg-query -W -f '${Version}' time 2>/dev/null || echo '?')" \
  cat "$(cat --version | head -n 1)" \
  bash "$BASH_VERSION" \
  load "$(cut -d ' ' -f 1-3 /proc/loadavg) (1, 5, 15 minutes, before the runs)"

# ---------------------------------------------------------------- timing

timefile="$scratch/time.txt"
rusage_file="$scratch/rusage.txt"
stdout_file="$scratch/stdout.txt"
stderr_file="$scratch/stderr.txt"
last_us=0
last_user_us=0
last_sys_us=0
last_rss_kib=0
run_count=0

now_us() {
  local t=$EPOCHREALTIME
  echo $((10#${t/./}))
}

# Seconds with three decimals (bash's time report) as microseconds.
ms_to_us() {
  local v=${1/./}
  echo $((10#$v * 1000))
}

# timed DIR OUT COMMAND...: runs COMMAND in DIR under GNU time with its
# standard output in the file OUT; sets last_us (wall), last_user_us and
# last_sys_us (the command's user and system time, from bash's time, which
# resolves milliseconds where GNU time reports hundredths) and last_rss_kib.
# A failing command ends the benchmark.
timed() {
  local dir=$1 out=$2 t0 t1 status=0 user sys
  shift 2
  # In this shell, not a subshell: bash reports the time of a subshell from
  # inside it, which a subshell that execs never does.
  cd "$dir"
  t0=$(now_us)
  { time /usr/bin/time -f %M -o "$timefile" "$@" >"$out" 2>"$stderr_file"; } 2>"$rusage_file" ||
    status=$?
  t1=$(now_us)
  cd "$root"
  if ((status != 0)); then
    cat "$stderr_file" >&2
    die "'$*' in $dir ended with status $status"
  fi
  last_us=$((t1 - t0))
  read -r user sys <"$rusage_file"
  last_user_us=$(ms_to_us "$user")
  last_sys_us=$(ms_to_us "$sys")
  last_rss_kib=$(tail -n 1 "$timefile")
}
TIMEFORMAT='%3U %3S'

# fresh_dir: sets `fresh` to a new, empty folder for one timed run, so that
# no run writes over or beside the output of an earlier one.
fresh_dir() {
  run_count=$((run_count + 1))
  fresh="$scratch/run-$run_count"
  mkdir "$fresh"
}

median_us() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
seconds() { awk -v u="$1" 'BEGIN {printf "%.3f", u / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v v="$1" -v t="$2" 'BEGIN {print (v <= t) ? "PASS" : "FAIL"}'; }
list_seconds() {
  local u out=""
  for u in "$@"; do out+="$(seconds "$u") "; done
  echo "${out% }"
}

# Results, keyed by "<program>-<minutes>" and "copy-<program>-<minutes>".
declare -A median median_user median_sys rss
# The folder of the last timed run of each program, kept for the checks.
declare -A last_dir

# report NAME KEY WALL_LIST: one line of medians (wall, user, system) and
# the wall time of every run.
report() {
  local name=$1 key=$2
  shift 2
  printf '  %-9s median %7s s  user %7s s  sys %7s s   runs: %s\n' "$name" \
    "$(seconds "${median[$key]}")" "$(seconds "${median_user[$key]}")" \
    "$(seconds "${median_sys[$key]}")" "$(list_seconds "$@")"
}

# turn RUN PREVIOUS: one timed run of the function RUN in a new folder.  The
# folder of the previous run of RUN, named by the variable PREVIOUS, is
# removed and the file system synced first, outside the timing; PREVIOUS
# then names the new folder.
turn() {
  local run=$1 previous=$2
  fresh_dir
  if [[ -n ${!previous} ]]; then rm -rf "${!previous}"; fi
  sync
  "$run" "$fresh"
  printf -v "$previous" '%s' "$fresh"
}

# bench_pair KEY PROGRAM_RUN COPY_RUN PLAIN_RUN: one warm-up and $runs timed
# runs of each, alternating.  The three are functions that run one timed
# command writing into the new folder they are given: the program, the
# copy by cat and, for reference, a plain copy through user memory.  Before
# every run the previous run's folder is removed and the file system is
# synced, outside the timing.
bench_pair() {
  local key=$1 program_run=$2 copy_run=$3 plain_run=$4
  local -a pt=() pu=() ps=() ct=() cu=() cs=() rt=()
  local i max_rss=0 copy_rss=0 prev_program="" prev_copy="" prev_plain=""
  for ((i = 0; i <= runs; i++)); do
    turn "$plain_run" prev_plain
    if ((i > 0)); then rt+=("$last_us"); fi
    turn "$program_run" prev_program
    if ((i > 0)); then
      pt+=("$last_us")
      pu+=("$last_user_us")
      ps+=("$last_sys_us")
    fi
    if ((last_rss_kib > max_rss)); then max_rss=$last_rss_kib; fi
    turn "$copy_run" prev_copy
    if ((i > 0)); then
      ct+=("$last_us")
      cu+=("$last_user_us")
      cs+=("$last_sys_us")
    fi
    if ((last_rss_kib > copy_rss)); then copy_rss=$last_rss_kib; fi
  done
  rm -rf "$prev_copy" "$prev_plain"
  last_dir[${key%-*}]=$prev_program
  median[plain-$key]=$(median_us "${rt[@]}")
  median[$key]=$(median_us "${pt[@]}")
  median_user[$key]=$(median_us "${pu[@]}")
  median_sys[$key]=$(median_us "${ps[@]}")
  median[copy-$key]=$(median_us "${ct[@]}")
  median_user[copy-$key]=$(median_us "${cu[@]}")
  median_sys[copy-$key]=$(median_us "${cs[@]}")
  rss[$key]=$max_rss
  rss[copy-$key]=$copy_rss
  report "${key%-*}" "$key" "${pt[@]}"
  report copy "copy-$key" "${ct[@]}"
  printf '  ratio %s / copy = %s   peak RSS %s KiB (copy %s KiB)\n' "${key%-*}" \
    "$(ratio "${median[$key]}" "${median[copy-$key]}")" "$max_rss" "$copy_rss"
  printf '  reference: read/write copy (dd, 64 KiB blocks) median %s s, %s / it = %s\n' \
    "$(seconds "${median[plain-$key]}")" "${key%-*}" \
    "$(ratio "${median[$key]}" "${median[plain-$key]}")"
}

# The commands timed, each given the new folder of its run.  The copies
# write the same bytes the program reads, to a file of that folder.
run_fennlode() { timed "$1" "$stdout_file" "$fennlode" "$video" "$audio" "$1/out.mpg"; }
copy_fennlode_input() { timed "$1" "$1/file" cat "$video" "$audio"; }
run_tarnwick() { timed "$1" "$stdout_file" "$tarnwick" "$stream"; }
copy_tarnwick_input() { timed "$1" "$1/file" cat "$stream"; }
# cat copies inside the kernel (copy_file_range); a program that works on the
# bytes reads them into its memory and writes them out, as dd does.
plain_copy_fennlode_input() {
  timed "$1" "$1/file" bash -c 'dd if="$1" bs=64K status=none && dd if="$2" bs=64K status=none' \
    dd "$video" "$audio"
}
plain_copy_tarnwick_input() { timed "$1" "$1/file" dd if="$stream" bs=64K status=none; }

# The cached stream must be what this fennlode writes, or tarnwick would be
# timed on another program's output.
check_stream() {
  local written="${last_dir[fennlode]}/out.mpg"
  if ! cmp -s "$written" "$stream"; then
    echo "  note: fennlode's output differs from the cached $(basename "$stream"); cache updated"
    mv -f "$written" "$stream.part"
    mv -f "$stream.part" "$stream"
  fi
  rm -rf "${last_dir[fennlode]}"
}

check_image() {
  local dir=${last_dir[tarnwick]}
  local image="$dir/vcd_image.bin" size
  [[ -s $image && -s $dir/vcd.toc ]] || die "tarnwick wrote no vcd_image.bin or vcd.toc"
  size=$(stat -L -c %s "$image")
  ((size % 2352 == 0)) || die "vcd_image.bin is $size bytes, not whole 2352-byte sectors"
  echo "  vcd_image.bin: $size bytes ($((size / 2352)) sectors)"
  rm -rf "$dir"
}

for m in "${minutes_list[@]}"; do
  video="$cache/video-${m}min.m1v"
  audio="$cache/audio-${m}min.mp2"
  stream="$cache/stream-${m}min.mpg"
  echo
  echo "== $m minutes: video $(stat -L -c %s "$video") B, audio $(stat -L -c %s "$audio") B, stream $(stat -L -c %s "$stream") B"
  bench_pair "fennlode-$m" run_fennlode copy_fennlode_input plain_copy_fennlode_input
  check_stream
  bench_pair "tarnwick-$m" run_tarnwick copy_tarnwick_input plain_copy_tarnwick_input
  check_image
done

# ---------------------------------------------------------------- targets

echo
echo "== targets"
line() { printf '  %-44s %8s  <= %-6s %s\n' "$1" "$2" "$3" "$(verdict "$2" "$3")"; }
for p in fennlode tarnwick; do
  line "$p time / copy time, 20 minutes" "$(ratio "${median[$p-20]}" "${median[copy-$p-20]}")" "$ratio_target"
done
for p in fennlode tarnwick; do
  peak=${rss[$p-20]}
  if ((rss[$p-40] > peak)); then peak=${rss[$p-40]}; fi
  line "$p peak RSS, KiB (both corpora)" "$peak" "$rss_target_kib"
done
for p in fennlode tarnwick; do
  line "$p time 40 minutes / 20 minutes" "$(ratio "${median[$p-40]}" "${median[$p-20]}")" "$growth_target"
done
printf '  %-44s %8s  (reference)\n' "copy time 40 / 20 minutes, fennlode input" \
  "$(ratio "${median[copy-fennlode-40]}" "${median[copy-fennlode-20]}")"
printf '  %-44s %8s  (reference)\n' "copy time 40 / 20 minutes, tarnwick input" \
  "$(ratio "${median[copy-tarnwick-40]}" "${median[copy-tarnwick-20]}")"
printf '  %-44s %8s  (reference)\n' "fennlode time / copy time, 40 minutes" \
  "$(ratio "${median[fennlode-40]}" "${median[copy-fennlode-40]}")"
printf '  %-44s %8s  (reference)\n' "tarnwick time / copy time, 40 minutes" \
  "$(ratio "${median[tarnwick-40]}" "${median[copy-tarnwick-40]}")"
for p in fennlode tarnwick; do
  printf '  %-44s %8s  (reference)\n' "$p time / read-write copy time, 20 minutes" \
    "$(ratio "${median[$p-20]}" "${median[plain-$p-20]}")"
done
printf '  %-44s %s\n' "load average after the runs" "$(cut -d ' ' -f 1-3 /proc/loadavg)"
