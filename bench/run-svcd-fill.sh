#!/usr/bin/env bash
# How full hollin --svcd makes a disc when it chooses the video rate itself:
# a film longer than the disc holds at the top rate, on a blank of each
# size asked for.
#
# Usage: bench/run-svcd-fill.sh [CACHE_DIR]
#   CACHE_DIR     where the source file is kept (default $VCD_BENCH_CACHE,
#                 then ${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench); made on
#                 the first run: FILL_MINUTES of 768x576 (4:3) testsrc2 in
#                 H.264 at 25 Hz with a 440 Hz tone as AAC stereo at 48 kHz,
#                 in MP4
#   FILL_MINUTES  the source's length (default 75)
#   DISC_MINUTES  the blanks, in minutes (default "80 74")
#   HOLLIN        run this binary instead of building one
#   FILL_CPUS     a CPU list for taskset (e.g. 0-3): hollin and its encoder
#                 run on those CPUs only, beside other work on the machine
#
# For each blank it runs, under nice,
#   hollin -q --svcd --disc-minutes N --keep KEEP -o DIR source.mp4
# and prints what the summary says (disc time, the rate chosen), the image
# file's sectors against the blank's (75 a second), the room left, and the
# average rate the encoder reached (the kept video stream's size over the
# film's length) against the rate chosen.  The target: the image within
# the blank and within 2 % of it (PASS or FAIL); the exit status is 0 when
# every step ran, whatever the figures.
set -euo pipefail
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
cache=${1:-${VCD_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench}}
minutes=${FILL_MINUTES:-75}
blanks=${DISC_MINUTES:-80 74}
fill_target=2
sector_bytes=2352

die() {
  printf 'run-svcd-fill: %s\n' "$*" >&2
  exit 1
}

if ! [[ $minutes =~ ^[0-9]+$ ]] || ((minutes < 1)); then die "FILL_MINUTES must be a whole number of minutes"; fi
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || die "$tool is not on PATH (Debian package ffmpeg)"
done

# shellcheck source=bench/hollin-binary.sh
source "$root/bench/hollin-binary.sh"
on_cpus=()
if [[ -n ${FILL_CPUS:-} ]]; then
  command -v taskset >/dev/null || die "taskset is not on PATH (Debian package util-linux)"
  on_cpus=(taskset -c "$FILL_CPUS")
fi

mkdir -p "$cache"
seconds=$((minutes * 60))
source="$cache/svcd-fill-source-768x576-${seconds}s.mp4"
if [[ ! -s $source ]]; then
  echo "== making $source (once)"
  nice -n 10 ffmpeg -v error -nostdin -y \
    -f lavfi -i "testsrc2=size=768x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -af aformat=channel_layouts=stereo -c:v libx264 -preset veryfast -threads 4 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -movflags +faststart -f mp4 "$source.part"
  mv "$source.part" "$source"
fi

scratch=$(mktemp -d "$cache/svcd-fill-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

echo "== machine: $(nproc) cores${FILL_CPUS:+, hollin on CPUs $FILL_CPUS}, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== source: $minutes minutes of 768x576 testsrc2 H.264 + AAC"
for blank in $blanks; do
  rm -rf "$scratch/disc" "$scratch/keep"
  start=$(date +%s)
  nice -n 10 "${on_cpus[@]}" "$hollin" --svcd --disc-minutes "$blank" --keep "$scratch/keep" \
    -o "$scratch/disc" "$source" >"$scratch/summary" 2>"$scratch/errors" ||
    { cat "$scratch/errors" >&2; die "hollin failed on the $blank-minute disc"; }
  wall=$(($(date +%s) - start))
  image_bytes=$(stat -c %s "$scratch/disc/vcd_image.bin")
  video_bytes=$(stat -c %s "$scratch/keep/avseq01.m2v")
  length=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "file:$scratch/keep/avseq01.mpg")
  chosen_kbit=$(sed -n 's/^Video rate \([0-9]*\) kbit.*/\1/p' "$scratch/summary")
  said=$(sed -n 's/^  disc time //p' "$scratch/summary")
  capacity=$((blank * 60 * 75))
  echo
  echo "== --disc-minutes $blank (hollin ran $wall s)"
  awk -v bytes="$image_bytes" -v per="$sector_bytes" -v cap="$capacity" -v said="$said" \
    -v kbit="$chosen_kbit" -v vbytes="$video_bytes" -v len="$length" -v target="$fill_target" '
    BEGIN {
      sectors = bytes / per
      room = 100 * (cap - sectors) / cap
      reached = vbytes * 8 / len / 1000
      printf "   hollin says: disc time %s, video rate %d kbit/s\n", said, kbit
      printf "   image file: %d sectors of %d (%.2f %% left)\n", sectors, cap, room
      printf "   encoder reached %.1f kbit/s on average over %.1f s (%+.2f %% of the rate chosen)\n",
        reached, len, 100 * (reached - kbit) / kbit
      verdict = (sectors <= cap && room <= target) ? "PASS" : "FAIL"
      printf "   within the blank and within %d %% of it: %s\n", target, verdict
    }'
done
echo "== load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
