#!/usr/bin/env bash
# Whole-process benchmark of fennlode and tarnwick against the cost of
# copying the same bytes with cat.
#
# Usage: bench/run-bench.sh [CACHE_DIR]
#   CACHE_DIR   corpus cache (default $VCD_BENCH_CACHE, then
#               ${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench); made by
#               bench/make-corpus.sh on the first run (about 1.3 GB)
#   BENCH_RUNS  timed runs per command after one warm-up (default 7, at least 5)
#   FENNLODE, TARNWICK
#               when both are set, time these binaries instead of building
#
# It builds both programs in Release in build-bench/, makes the corpus if
# needed, then for the 20- and the 40-minute corpus times, alternately,
#   fennlode video audio out.mpg   against   cat video audio > file
#   tarnwick stream.mpg            against   cat stream.mpg > file
# and prints the medians, the ratios program / copy, the peak resident memory
# of each program (GNU time) and the growth from 20 to 40 minutes, each with
# its target. The inputs are in the page cache (warm-up); before every timed
# run the previous outputs are removed and the file system is synced, outside
# the timing. Outputs go to a scratch folder in the cache folder (same file
# system), removed at the end. The exit status is 0 when every step ran,
# whatever the figures; a target missed shows as FAIL.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${VCD_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench}}
runs=${BENCH_RUNS:-7}
minutes_list=(20 40)

ratio_target=1.5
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
mkdir -p "$scratch/tarnwick" "$scratch/copy"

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
  bash "$BASH_VERSION"

# ---------------------------------------------------------------- timing

timefile="$scratch/time.txt"
stdout_file="$scratch/stdout.txt"
stderr_file="$scratch/stderr.txt"
last_us=0
last_rss_kib=0

now_us() {
  local t=$EPOCHREALTIME
  echo $((10#${t/./}))
}

# timed DIR OUT COMMAND...: runs COMMAND in DIR under GNU time with its
# standard output in the file OUT; sets last_us and last_rss_kib. A failing
# command ends the benchmark.
timed() {
  local dir=$1 out=$2 t0 t1 status=0
  shift 2
  t0=$(now_us)
  (cd "$dir" && exec /usr/bin/time -v -o "$timefile" "$@" >"$out" 2>"$stderr_file") || status=$?
  t1=$(now_us)
  if ((status != 0)); then
    cat "$stderr_file" >&2
    die "'$*' in $dir ended with status $status"
  fi
  last_us=$((t1 - t0))
  last_rss_kib=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$timefile")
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
declare -A median rss

# bench_pair KEY PREPARE_PROGRAM PROGRAM_DIR PROGRAM_COMMAND -- COPY_COMMAND:
# one warm-up and $runs timed runs of each, alternating. The copy command
# runs in the copy folder with its standard output in the file "file".
bench_pair() {
  local key=$1 prepare=$2 pdir=$3
  shift 3
  local -a pcmd=() ccmd=()
  while [[ $1 != -- ]]; do
    pcmd+=("$1")
    shift
  done
  shift
  ccmd=("$@")
  local -a pt=() ct=()
  local i max_rss=0 copy_rss=0
  for ((i = 0; i <= runs; i++)); do
    "$prepare"
    sync
    timed "$pdir" "$stdout_file" "${pcmd[@]}"
    ((i == 0)) || pt+=("$last_us")
    if ((last_rss_kib > max_rss)); then max_rss=$last_rss_kib; fi
    rm -f "$scratch/copy/file"
    sync
    timed "$scratch/copy" "$scratch/copy/file" "${ccmd[@]}"
    ((i == 0)) || ct+=("$last_us")
    if ((last_rss_kib > copy_rss)); then copy_rss=$last_rss_kib; fi
  done
  median[$key]=$(median_us "${pt[@]}")
  median[copy-$key]=$(median_us "${ct[@]}")
  rss[$key]=$max_rss
  rss[copy-$key]=$copy_rss
  printf '  %-9s median %8s s   runs: %s\n' "${key%-*}" "$(seconds "${median[$key]}")" "$(list_seconds "${pt[@]}")"
  printf '  %-9s median %8s s   runs: %s\n' "copy" "$(seconds "${median[copy-$key]}")" "$(list_seconds "${ct[@]}")"
  printf '  ratio %s / copy = %s   peak RSS %s KiB (copy %s KiB)\n' "${key%-*}" \
    "$(ratio "${median[$key]}" "${median[copy-$key]}")" "$max_rss" "$copy_rss"
}

prepare_fennlode() { rm -f "$scratch/out.mpg"; }
prepare_tarnwick() { rm -f "$scratch/tarnwick/vcd_image.bin" "$scratch/tarnwick/vcd.toc"; }

# The cached stream must be what this fennlode writes, or tarnwick would be
# timed on another program's output.
check_stream() {
  local stream=$1
  if ! cmp -s "$scratch/out.mpg" "$stream"; then
    echo "  note: fennlode's output differs from the cached $(basename "$stream"); cache updated"
    mv -f "$scratch/out.mpg" "$stream.part"
    mv -f "$stream.part" "$stream"
  fi
}

check_image() {
  local image="$scratch/tarnwick/vcd_image.bin" size
  [[ -s $image && -s $scratch/tarnwick/vcd.toc ]] || die "tarnwick wrote no vcd_image.bin or vcd.toc"
  size=$(stat -L -c %s "$image")
  ((size % 2352 == 0)) || die "vcd_image.bin is $size bytes, not whole 2352-byte sectors"
  echo "  vcd_image.bin: $size bytes ($((size / 2352)) sectors)"
}

for m in "${minutes_list[@]}"; do
  video="$cache/video-${m}min.m1v"
  audio="$cache/audio-${m}min.mp2"
  stream="$cache/stream-${m}min.mpg"
  echo
  echo "== $m minutes: video $(stat -L -c %s "$video") B, audio $(stat -L -c %s "$audio") B, stream $(stat -L -c %s "$stream") B"
  bench_pair "fennlode-$m" prepare_fennlode "$scratch" "$fennlode" "$video" "$audio" "$scratch/out.mpg" \
    -- cat "$video" "$audio"
  check_stream "$stream"
  bench_pair "tarnwick-$m" prepare_tarnwick "$scratch/tarnwick" "$tarnwick" "$stream" \
    -- cat "$stream"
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
