#!/usr/bin/env bash
# Picture quality at the Video CD rate: PSNR and SSIM of the luma of each
# decoded video track against its source scaled the same way, for hollin
# and its peers, on the sources of make-quality-sources.sh.
#
# Usage: bench/run-quality-bench.sh [NAME=OPTIONS ...]
#   NAME=OPTIONS  also encode each source with ffmpeg's mpeg1video and these
#                 options on top of the disc's constant rate and buffer
#                 (hollin's picture chain, 352x288 at 25 Hz): the settings
#                 tried when hollin's were chosen; NAME==OPTIONS: the same
#                 in two passes
#   HOLLIN        hollin binary measured at each --quality (default: a
#                 Release build in build-bench/)
#   HOLLIN_BASE   an older hollin binary, measured as "base" (optional)
#   QUALITY_LEVELS hollin's levels measured (default "fast good best")
#   QUALITY_SOURCES source kinds (default all six)
#   QUALITY_SECONDS length of each source (default 20)
#   QUALITY_JOBS  encodes at once (default 4)
#   VCD_BENCH_CACHE where the sources are kept (see run-hollin-bench.sh)
#
# Rows: hollin-LEVEL (its whole run, the track's video kept with --keep),
# base, pal-vcd (ffmpeg -target pal-vcd, 1150 kbit/s, no B-pictures),
# mpeg2enc (-f 1 from the reference, where installed) and each NAME.
# Each row: PSNR-Y dB, SSIM-Y, the encode's wall seconds (encodes run
# QUALITY_JOBS at once: a rough figure), and the decoded pictures, which
# must be the reference's.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${VCD_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench}
seconds=${QUALITY_SECONDS:-20}
src="$cache/quality-${seconds}s"
levels=${QUALITY_LEVELS-fast good best}
kinds=${QUALITY_SOURCES:-photo-pan photo-grain fast-pan head testsrc2 mandelbrot}
jobs=${QUALITY_JOBS:-4}

die() {
  printf 'run-quality-bench: %s\n' "$*" >&2
  exit 1
}

"$root/bench/make-quality-sources.sh" "$src" "$seconds"

if [[ -n ${HOLLIN:-} ]]; then
  hollin=$(realpath "$HOLLIN")
else
  build_dir="$root/build-bench"
  mkdir -p "$build_dir"
  { cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVCD_BUILD_TESTS=OFF &&
    cmake --build "$build_dir" -j 4 --target hollin; } >"$build_dir/bench-quality-build.log" 2>&1 ||
    die "build failed (log: $build_dir/bench-quality-build.log)"
  hollin="$build_dir/hollin/hollin"
fi

out=$(mktemp -d "$cache/quality-scratch.XXXXXX")
trap 'rm -rf "$out"' EXIT

# The disc's rate and buffer, hollin's picture chain for a 4:3 source.
rate=1152k
chain="scale=352:288:flags=lanczos:out_color_matrix=bt601:out_range=tv,setsar=12/11,format=yuv420p"

# One job: "KIND ROW KIND-OF-ENCODER OPTIONS" -> one result line.
encode_one() {
  local kind=$1 row=$2 how=$3 opts=$4
  local camera="$src/$kind.mp4" ref="$src/$kind.ref.y4m" dir="$out/$kind.$row"
  mkdir -p "$dir"
  local track="$dir/track.m1v" start end
  start=$(date +%s%N)
  case $how in
    hollin)
      "$opts" -q --quality "${row#hollin-}" -o "$dir/disc" --keep "$dir/keep" "$camera" >/dev/null
      track="$dir/keep/avseq01.m1v" ;;
    base)
      "$opts" -q -o "$dir/disc" --keep "$dir/keep" "$camera" >/dev/null
      track="$dir/keep/avseq01.m1v" ;;
    pal-vcd)
      ffmpeg -v error -nostdin -y -i "file:$camera" -target pal-vcd -an "$dir/track.mpg"
      track="$dir/track.mpg" ;;
    mpeg2enc)
      mpeg2enc -v 0 -f 1 -o "$track" <"$ref" ;;
    ffmpeg2)
      # shellcheck disable=SC2086 # the options are words
      for pass in 1 2; do
        ffmpeg -v error -nostdin -y -i "file:$camera" -vf "$chain" -r 25 -c:v mpeg1video \
          -b:v $rate -minrate $rate -maxrate $rate -bufsize 327680 $opts -pass $pass \
          -passlogfile "$dir/pass" -an -f mpeg1video "$track"
      done ;;
    ffmpeg)
      # shellcheck disable=SC2086 # the options are words
      ffmpeg -v error -nostdin -y -i "file:$camera" -vf "$chain" -r 25 -c:v mpeg1video \
        -b:v $rate -minrate $rate -maxrate $rate -bufsize 327680 $opts -an -f mpeg1video "$track" ;;
  esac
  end=$(date +%s%N)
  local scores
  scores=$(ffmpeg -nostdin -i "file:$track" -i "file:$ref" -lavfi \
    "[0:v]settb=1/25,setpts=N,split[a][b];[1:v]settb=1/25,setpts=N,split[c][d];[a][c]psnr;[b][d]ssim" \
    -f null - 2>&1 | awk '/PSNR y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^y:/) { sub("y:", "", $i); p = $i } }
                          /SSIM Y:/ { for (i = 1; i <= NF; i++) if ($i ~ /^Y:/) { sub("Y:", "", $i); s = $i } }
                          END { print p, s }')
  local pictures
  pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "file:$track")
  printf '%s %s %s %s %.1f %s\n' "$kind" "$row" $scores "$(((end - start) / 1000000))e-3" "$pictures"
  rm -rf "$dir"
}
export -f encode_one
export src out rate chain

{
  for kind in $kinds; do
    for level in $levels; do printf '%s\t%s\t%s\t%s\n' "$kind" "hollin-$level" hollin "$hollin"; done
    [[ -n ${HOLLIN_BASE:-} ]] && printf '%s\tbase\tbase\t%s\n' "$kind" "$(realpath "$HOLLIN_BASE")"
    [[ -z ${QUALITY_NO_PEERS:-} ]] && printf '%s\tpal-vcd\tpal-vcd\t-\n' "$kind"
    [[ -z ${QUALITY_NO_PEERS:-} ]] && command -v mpeg2enc >/dev/null && printf '%s\tmpeg2enc\tmpeg2enc\t-\n' "$kind"
    for setting in "$@"; do
      # NAME==OPTIONS: two passes, the first to measure every picture.
      case $setting in
        *==*) printf '%s\t%s\tffmpeg2\t%s\n' "$kind" "${setting%%==*}" "${setting#*==}" ;;
        *) printf '%s\t%s\tffmpeg\t%s\n' "$kind" "${setting%%=*}" "${setting#*=}" ;;
      esac
    done
  done
} >"$out/jobs"

echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $seconds s sources; $jobs encodes at once"
results=$(tr '\n' '\0' <"$out/jobs" | xargs -0 -P "$jobs" -I{} bash -c \
  'IFS=$'"'"'\t'"'"' read -r k r h o <<<"$1"; encode_one "$k" "$r" "$h" "$o"' _ {})
expected=$((seconds * 25))
echo "$results" | sort | awk -v n="$expected" '
  { printf "%-12s %-14s PSNR-Y %6.2f dB  SSIM-Y %.4f  %6.1f s  %s pictures%s\n", $1, $2, $3, $4, $5, $6, ($6 == n) ? "" : "  (MISMATCH)" }'
echo "== load after: $(cut -d' ' -f1-3 /proc/loadavg)"
