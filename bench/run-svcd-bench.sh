#!/usr/bin/env bash
# Whole-process benchmark of the Super Video CD multiplexer (svcd_mux, the
# library's MPEG-2 program stream mode as a program) against copying its
# inputs with cat, and against mplex -f 4 on the same elementary streams.
#
# Usage: bench/run-svcd-bench.sh [CACHE_DIR]
#   CACHE_DIR   corpus cache (default $VCD_BENCH_CACHE, then
#               ${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench)
#   BENCH_RUNS  timed runs per command after one warm-up (default 7, at least 3)
#   SVCD_MINUTES  length of the corpus (default 10)
#
# The corpus: ffmpeg's test pattern as MPEG-2 video, 480x576 at 25 Hz with
# the Super Video CD settings (2 040 000 bit/s average, 2 516 000 peak,
# 1 835 008-bit buffer, a sequence header on every group, scan information
# reserved), and a tone as Layer II audio at 224 kbit/s, 44.1 kHz. Each run
# writes a new file in a new folder; the inputs are in the page cache. It
# prints the medians of wall, user and system time and the ratios to cat;
# the target is that of fennlode's benchmark, at most 1.15 x cat's wall
# time. The exit status is 0 when every step ran, whatever the figures; a
# target missed shows as FAIL.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${VCD_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench}}
cache=$(realpath -m "$cache")
runs=${BENCH_RUNS:-7}
minutes=${SVCD_MINUTES:-10}
ratio_target=1.15

die() {
  printf 'run-svcd-bench: %s\n' "$*" >&2
  exit 1
}
((runs >= 3)) || die "BENCH_RUNS must be at least 3"
command -v ffmpeg >/dev/null || die "ffmpeg is not on PATH"
have_mplex=1
command -v mplex >/dev/null || have_mplex=0

build_dir="$root/build-bench"
echo "== building svcd_mux (Release) in $build_dir"
mkdir -p "$build_dir"
if ! { cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVCD_BUILD_TESTS=OFF \
  -DVCD_BUILD_BENCH=ON && cmake --build "$build_dir" -j 4 --target svcd_mux; } \
  >"$build_dir/svcd-bench-build.log" 2>&1; then
  tail -n 40 "$build_dir/svcd-bench-build.log" >&2
  die "build failed"
fi
svcd_mux="$build_dir/bench/svcd_mux"

mkdir -p "$cache"
video="$cache/svcd-${minutes}min.m2v"
audio="$cache/svcd-${minutes}min.mp2"
if [[ ! -s $video || ! -s $audio ]]; then
  echo "== making the ${minutes}-minute corpus in $cache"
  seconds=$((minutes * 60))
  ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=480x576:rate=25:duration=$seconds" \
    -c:v mpeg2video -threads 1 -b:v 2040000 -maxrate 2516000 -minrate 0 -bufsize 1835008 -g 15 \
    -bf 2 -aspect 4:3 -scan_offset 1 -f mpeg2video "$video.part"
  ffmpeg -v error -nostdin -y -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$seconds" \
    -ac 2 -c:a mp2 -b:a 224k -f mp2 "$audio.part"
  mv "$video.part" "$video"
  mv "$audio.part" "$audio"
fi

scratch=$(mktemp -d "$cache/svcd-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# timed NAME COMMAND...: one warm-up and $runs timed runs, each in a new
# folder; prints the medians (wall, user, system, in ms) as "NAME wall user sys".
timed() {
  local name=$1 k walls=() users=() syss=() t
  shift
  for ((k = 0; k <= runs; k++)); do
    rm -rf "$scratch/run"
    mkdir "$scratch/run"
    sync
    t=$( { cd "$scratch/run" && TIMEFORMAT='%3R %3U %3S' && time "$@" >/dev/null 2>&1; } 2>&1 | tail -n 1)
    ((k == 0)) && continue
    read -r w u s <<<"$t"
    walls+=("$w")
    users+=("$u")
    syss+=("$s")
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  echo "$name $(median "${walls[@]}") $(median "${users[@]}") $(median "${syss[@]}")"
}

copy() { cat "$video" "$audio" >out.bin; }
mux() { "$svcd_mux" "$video" "$audio" out.mpg; }
mplex4() { mplex -f 4 -v 0 -o out.mpg "$video" "$audio"; }

echo "== $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "== load $(cut -d ' ' -f 1-3 /proc/loadavg); inputs $(du -h "$video" | cut -f 1) + $(du -h "$audio" | cut -f 1); $runs runs each"
printf '%-10s %9s %9s %9s %9s\n' command wall_s user_s sys_s x_cat
read -r _ cat_wall cat_user cat_sys <<<"$(timed cat copy)"
printf '%-10s %9s %9s %9s %9s\n' cat "$cat_wall" "$cat_user" "$cat_sys" 1.00
read -r _ w u s <<<"$(timed svcd_mux mux)"
ratio=$(awk -v a="$w" -v b="$cat_wall" 'BEGIN {printf "%.2f", a / b}')
printf '%-10s %9s %9s %9s %9s\n' svcd_mux "$w" "$u" "$s" "$ratio"
if ((have_mplex)); then
  read -r _ w2 u2 s2 <<<"$(timed mplex mplex4)"
  printf '%-10s %9s %9s %9s %9s\n' "mplex -f 4" "$w2" "$u2" "$s2" \
    "$(awk -v a="$w2" -v b="$cat_wall" 'BEGIN {printf "%.2f", a / b}')"
else
  echo "mplex is not installed (Debian package mjpegtools): no comparison"
fi
verdict=$(awk -v r="$ratio" -v t="$ratio_target" 'BEGIN {print (r <= t) ? "ok" : "FAIL"}')
echo "svcd_mux / cat wall time: $ratio (target <= $ratio_target): $verdict"
