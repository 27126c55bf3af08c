#!/usr/bin/env bash
# Whole-process benchmark of hollin against ffmpeg's own one-step Video CD
# encoder on the same file.
#
# Usage: bench/run-hollin-bench.sh [CACHE_DIR]
#   CACHE_DIR   where the source file is kept (default $VCD_BENCH_CACHE, then
#               ${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench); made on the first
#               run: three minutes of 1280x720 H.264 at 25 Hz with AAC
#               stereo sound at 48 kHz in MP4, from ffmpeg's test sources
#   BENCH_RUNS  timed runs per command after one warm-up (default 5, at least 3)
#   HOLLIN      time this binary instead of building one
#   HOLLIN_BASE an older hollin binary, timed as well ("base"), for the
#               speed-up of a change
#   BENCH_CPUS  a CPU list for taskset (e.g. 0-1): every timed command runs
#               on those CPUs only, as on a smaller machine
#   BENCH_QUALITY=1  then also run bench/run-quality-bench.sh (PSNR and
#               SSIM of hollin's tracks and of its peers' on 4:3 sources)
#   BENCH_SVCD=1  then also time, alternately, on the same source,
#               hollin -q --svcd -o DIR source.mp4          (a Super Video CD image)
#               ffmpeg -i source.mp4 -target pal-svcd out.mpg
#               and print their medians, the ratio and hollin's own peak
#               memory for the Super Video CD, measured as below, with the
#               part of it that is not mapped files (BENCH_SVCD=only: these
#               alone)
#
# It builds hollin in Release in build-bench/, then times, alternately,
#   hollin -q -o DIR source.mp4                    (a whole disc image)
#   ffmpeg -i source.mp4 -target pal-vcd out.mpg   (a multiplexed stream)
# as whole processes (wall time, from start to exit), then, on ffmpeg's
# Video CD stream, which already meets the disc,
#   hollin -q -o DIR ffmpeg.mpg                    (its streams copied)
#   hollin -q --reencode -o DIR ffmpeg.mpg         (encoded again)
# and prints the medians, the ratio hollin / ffmpeg (target: at most 0.5),
# the ratio copy / re-encode (target: at most 0.1) and hollin's own
# peak resident memory, without that of the ffmpeg it runs (target: at most
# 8 MiB).  That peak is the high-water mark VmHWM of hollin's process,
# read from /proc every 20 ms during one more run that is not timed; GNU
# time would report the largest of hollin and its children, which is
# ffmpeg's.  Each target line ends in PASS or FAIL; the exit status is 0
# when every step ran, whatever the figures.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${VCD_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench}}
runs=${BENCH_RUNS:-5}
ratio_target=0.5
copy_target=0.1
rss_target_kib=8192
source_seconds=180

die() {
  printf 'run-hollin-bench: %s\n' "$*" >&2
  exit 1
}

if ! [[ $runs =~ ^[0-9]+$ ]] || ((runs < 3)); then die "BENCH_RUNS must be a number of at least 3"; fi
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || die "$tool is not on PATH (Debian package ffmpeg)"
done

# ---------------------------------------------------------------- build

# shellcheck source=bench/hollin-binary.sh
source "$root/bench/hollin-binary.sh"
base=${HOLLIN_BASE:+$(realpath "$HOLLIN_BASE")}
cpus=${BENCH_CPUS:-}
on_cpus=()
if [[ -n $cpus ]]; then
  command -v taskset >/dev/null || die "taskset is not on PATH (Debian package util-linux)"
  on_cpus=(taskset -c "$cpus")
fi

# ---------------------------------------------------------------- source

mkdir -p "$cache"
source="$cache/hollin-source-720p-${source_seconds}s.mp4"
if [[ ! -s $source ]]; then
  echo "== making $source (once)"
  ffmpeg -v error -nostdin -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$source_seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$source_seconds" \
    -af aformat=channel_layouts=stereo -c:v libx264 -preset veryfast -pix_fmt yuv420p \
    -c:a aac -b:a 160k -movflags +faststart -f mp4 "$source.part"
  mv "$source.part" "$source"
fi

scratch=$(mktemp -d "$cache/hollin-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# ---------------------------------------------------------------- runs

# Wall seconds of one command, to the millisecond; its output is discarded.
wall() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || die "failed: $*"
  end=$(date +%s%N)
  echo $(((end - start) / 1000000)) | awk '{ printf "%.3f\n", $1 / 1000 }'
}

run_hollin() { # [binary]
  rm -rf "$scratch/disc" && sync
  wall "${on_cpus[@]}" "${1:-$hollin}" -q -o "$scratch/disc" "$source"
}

run_ffmpeg() {
  rm -f "$scratch/ffmpeg.mpg" && sync
  wall "${on_cpus[@]}" ffmpeg -v error -nostdin -y -i "file:$source" -target pal-vcd "$scratch/ffmpeg.mpg"
}

run_copy() { # extra hollin options
  rm -rf "$scratch/copy" && sync
  wall "$hollin" -q "$@" -o "$scratch/copy" "$scratch/ffmpeg.mpg"
}

median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# ---------------------------------------------------------------- memory

# hollin's own high-water mark and its largest anonymous memory (KiB, "HWM
# ANON"), polled until it exits: the high-water mark counts the pages of
# the files hollin maps, which are the kernel's page cache.
peak_of() { # hollin options
  local pid hwm anon peak=0 peak_anon=0
  rm -rf "$scratch/disc" && sync
  "$hollin" -q "$@" -o "$scratch/disc" "$source" >/dev/null 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    read -r hwm anon < <(awk '/^VmHWM:/ { h = $2 } /^RssAnon:/ { a = $2 } END { print h + 0, a + 0 }' \
      "/proc/$pid/status" 2>/dev/null || echo 0 0)
    if ((hwm > peak)); then peak=$hwm; fi
    if ((anon > peak_anon)); then peak_anon=$anon; fi
    sleep 0.02
  done
  wait "$pid" || die "hollin failed in the memory run"
  echo "$peak $peak_anon"
}
verdict() { # value target
  awk -v v="$1" -v t="$2" 'BEGIN { print (v <= t) ? "PASS" : "FAIL" }'
}

echo "== machine: $(nproc) cores${cpus:+, timed on CPUs $cpus}, load $(cut -d' ' -f1-3 /proc/loadavg); hollin: $build_note"
if [[ ${BENCH_SVCD:-0} != only ]]; then
  echo "== warm-up"
  run_hollin >/dev/null
  run_ffmpeg >/dev/null

  hollin_times=()
  ffmpeg_times=()
  base_times=()
  for ((i = 1; i <= runs; i++)); do
    hollin_times+=("$(run_hollin)")
    ffmpeg_times+=("$(run_ffmpeg)")
    [[ -n $base ]] && base_times+=("$(run_hollin "$base")")
    printf '   run %d: hollin %s s, ffmpeg -target pal-vcd %s s%s\n' "$i" "${hollin_times[-1]}" \
      "${ffmpeg_times[-1]}" "${base:+, base ${base_times[-1]} s}"
  done
  hollin_median=$(printf '%s\n' "${hollin_times[@]}" | median)
  ffmpeg_median=$(printf '%s\n' "${ffmpeg_times[@]}" | median)
  base_median=
  [[ -n $base ]] && base_median=$(printf '%s\n' "${base_times[@]}" | median)

  copy_times=()
  reencode_times=()
  for ((i = 1; i <= runs; i++)); do
    copy_times+=("$(run_copy)")
    reencode_times+=("$(run_copy --reencode)")
    printf '   run %d: hollin copying %s s, hollin --reencode %s s\n' "$i" "${copy_times[-1]}" \
      "${reencode_times[-1]}"
  done
  copy_median=$(printf '%s\n' "${copy_times[@]}" | median)
  reencode_median=$(printf '%s\n' "${reencode_times[@]}" | median)

  memory=$(peak_of)
  read -r peak_kib _ <<<"$memory"
  ratio=$(awk -v h="$hollin_median" -v f="$ffmpeg_median" 'BEGIN { printf "%.3f", h / f }')
  peak_mib=$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')
  echo
  echo "== $source_seconds s of 1280x720 H.264 + AAC, median of $runs alternating runs"
  printf '   hollin (disc image)              %8.3f s\n' "$hollin_median"
  printf '   ffmpeg -target pal-vcd (stream)  %8.3f s\n' "$ffmpeg_median"
  [[ -n $base ]] && printf '   base hollin (disc image)         %8.3f s   (ratio %.3f)\n' "$base_median" \
    "$(awk -v b="$base_median" -v f="$ffmpeg_median" 'BEGIN { print b / f }')"
  printf '   ratio hollin / ffmpeg            %8s    target <= %s   %s\n' "$ratio" "$ratio_target" \
    "$(verdict "$ratio" "$ratio_target")"
  copy_ratio=$(awk -v c="$copy_median" -v e="$reencode_median" 'BEGIN { printf "%.3f", c / e }')
  printf '   hollin copying ffmpeg'"'"'s stream    %8.3f s\n' "$copy_median"
  printf '   hollin --reencode of it          %8.3f s\n' "$reencode_median"
  printf '   ratio copy / re-encode           %8s    target <= %s   %s\n' "$copy_ratio" "$copy_target" \
    "$(verdict "$copy_ratio" "$copy_target")"
  printf '   hollin peak RSS, without ffmpeg  %6s MiB   target <= %d MiB   %s\n' "$peak_mib" \
    $((rss_target_kib / 1024)) "$(verdict "$peak_kib" "$rss_target_kib")"
fi

# ---------------------------------------------------------------- Super Video CD

run_svcd() {
  rm -rf "$scratch/disc" && sync
  wall "${on_cpus[@]}" "$hollin" -q --svcd -o "$scratch/disc" "$source"
}

run_ffmpeg_svcd() {
  rm -f "$scratch/ffmpeg.mpg" && sync
  wall "${on_cpus[@]}" ffmpeg -v error -nostdin -y -i "file:$source" -target pal-svcd "$scratch/ffmpeg.mpg"
}

svcd_bench() {
  local i svcd_times=() pal_svcd_times=() svcd_median pal_svcd_median memory svcd_peak_kib svcd_anon_kib
  echo "== Super Video CD: warm-up"
  run_svcd >/dev/null
  run_ffmpeg_svcd >/dev/null
  for ((i = 1; i <= runs; i++)); do
    svcd_times+=("$(run_svcd)")
    pal_svcd_times+=("$(run_ffmpeg_svcd)")
    printf '   run %d: hollin --svcd %s s, ffmpeg -target pal-svcd %s s\n' "$i" "${svcd_times[-1]}" \
      "${pal_svcd_times[-1]}"
  done
  svcd_median=$(printf '%s\n' "${svcd_times[@]}" | median)
  pal_svcd_median=$(printf '%s\n' "${pal_svcd_times[@]}" | median)
  memory=$(peak_of --svcd)
  read -r svcd_peak_kib svcd_anon_kib <<<"$memory"
  echo
  echo "== Super Video CD, $source_seconds s of 1280x720 H.264 + AAC, median of $runs alternating runs"
  printf '   hollin --svcd (disc image)        %8.3f s\n' "$svcd_median"
  printf '   ffmpeg -target pal-svcd (stream)  %8.3f s\n' "$pal_svcd_median"
  printf '   ratio hollin / ffmpeg             %8s\n' \
    "$(awk -v h="$svcd_median" -v f="$pal_svcd_median" 'BEGIN { printf "%.3f", h / f }')"
  printf '   hollin peak RSS, without ffmpeg   %6s MiB   target <= %d MiB   %s\n' \
    "$(awk -v k="$svcd_peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')" $((rss_target_kib / 1024)) \
    "$(verdict "$svcd_peak_kib" "$rss_target_kib")"
  printf '   of which its own (anonymous)      %6s MiB, the rest mapped stream files\n' \
    "$(awk -v k="$svcd_anon_kib" 'BEGIN { printf "%.1f", k / 1024 }')"
}

if [[ ${BENCH_SVCD:-0} == 1 || ${BENCH_SVCD:-0} == only ]]; then
  echo
  svcd_bench
fi
echo "== load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ ${BENCH_QUALITY:-0} == 1 ]]; then
  echo
  HOLLIN=$hollin "$root/bench/run-quality-bench.sh"
fi
