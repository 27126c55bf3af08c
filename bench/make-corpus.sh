#!/usr/bin/env bash
# Makes the benchmark corpus once and keeps it in a cache folder outside the
# repository:
#
#   video-20min.m1v  audio-20min.mp2  stream-20min.mpg
#   video-40min.m1v  audio-40min.mp2  stream-40min.mpg
#
# The video is an MPEG-1 elementary stream at the Video CD rate for PAL
# (352x288, 25 pictures/s, constant 1152 kbit/s, so the sequence header's
# bit_rate field reads 2880 units of 400 bit/s); the audio is MPEG-1 Layer II
# at 224 kbit/s, 44.1 kHz stereo. Both come from ffmpeg's synthetic sources
# with one encoder thread, so the bytes are the same on every run. The 40-minute
# streams are encoded at full length, not pasted together. The stream-*.mpg
# files are fennlode's output for each pair; they are made only when FENNLODE
# names a fennlode binary.
#
# Usage: bench/make-corpus.sh [CACHE_DIR]
#   CACHE_DIR  defaults to $VCD_BENCH_CACHE, then
#              ${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench
#   FENNLODE   path of the fennlode program (optional)
#
# Every file is written under a temporary name and renamed when its producer
# succeeded; a file that exists and passes the checks below is kept. The
# encoder's messages go to make-corpus.log in the cache folder.
set -euo pipefail

cache=${1:-${VCD_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vcd-bench}}
minutes_list=(20 40)
log="$cache/make-corpus.log"

video_bytes_per_second=144000 # 1152000 bit/s
audio_bytes_per_second=28000  # 224000 bit/s
pack_bytes=2324
packs_per_second=75

say() { printf 'make-corpus: %s\n' "$*"; }
die() {
  printf 'make-corpus: %s\n' "$*" >&2
  exit 1
}

file_size() { stat -L -c %s "$1"; }

# First n bytes of a file as blank-separated two-digit hexadecimal.
head_hex() { od -An -tx1 -N"$2" "$1" | tr -s ' \n' ' ' | sed 's/^ //; s/ $//'; }

# The 18-bit bit_rate field of the video sequence header: bits 64 to 81 of
# the file (after the start code, the sizes, the aspect ratio and picture
# rate codes).
video_bit_rate_field() {
  local b
  read -r -a b < <(od -An -tu1 -j8 -N3 "$1")
  echo $(((b[0] << 10) | (b[1] << 2) | (b[2] >> 6)))
}

# True when $1 is at least 98 % of $2.
big_enough() { (($1 * 100 >= $2 * 98)); }

video_ok() {
  local f=$1 seconds=$2
  [[ -s $f ]] || return 1
  [[ $(head_hex "$f" 4) == "00 00 01 b3" ]] || return 1
  [[ $(video_bit_rate_field "$f") == 2880 ]] || return 1
  big_enough "$(file_size "$f")" $((seconds * video_bytes_per_second))
}

audio_ok() {
  local f=$1 seconds=$2
  [[ -s $f ]] || return 1
  # Frame sync, MPEG-1, Layer II, then the 224 kbit/s and 44.1 kHz codes.
  [[ $(head_hex "$f" 3) =~ ^ff\ f[cd]\ b[0-3]$ ]] || return 1
  big_enough "$(file_size "$f")" $((seconds * audio_bytes_per_second))
}

stream_ok() {
  local f=$1 seconds=$2 size
  [[ -s $f ]] || return 1
  [[ $(head_hex "$f" 4) == "00 00 01 ba" ]] || return 1
  size=$(file_size "$f")
  ((size % pack_bytes == 0)) || return 1
  big_enough "$size" $((seconds * packs_per_second * pack_bytes))
}

encode_video() {
  local out=$1 seconds=$2
  ffmpeg -hide_banner -nostdin -loglevel warning -y \
    -f lavfi -i "testsrc2=size=352x288:rate=25:duration=$seconds" \
    -threads 1 -c:v mpeg1video -b:v 1152k -minrate 1152k -maxrate 1152k \
    -bufsize 327680 -bf 2 -g 15 -f mpeg1video "$out" 2>>"$log"
}

encode_audio() {
  local out=$1 seconds=$2
  ffmpeg -hide_banner -nostdin -loglevel warning -y \
    -f lavfi -i "anoisesrc=colour=pink:amplitude=0.3:seed=1:sample_rate=44100:duration=$seconds" \
    -c:a mp2 -b:a 224k -ar 44100 -ac 2 -f mp2 "$out" 2>>"$log"
}

# make_file CHECK PRODUCER FILE SECONDS: runs "PRODUCER FILE.part SECONDS"
# unless FILE already passes "CHECK FILE SECONDS".
make_file() {
  local check=$1 producer=$2 file=$3 seconds=$4
  if "$check" "$file" "$seconds"; then
    say "have $file"
    return 0
  fi
  say "making $file"
  rm -f "$file" "$file.part"
  "$producer" "$file.part" "$seconds" || die "making $file failed (see $log)"
  "$check" "$file.part" "$seconds" || die "$file.part does not look right"
  mv -f "$file.part" "$file"
}

# fennlode refuses an output path that exists, so the temporary name is
# removed first.
multiplex() {
  local out=$1 seconds=$2
  local m=$((seconds / 60))
  rm -f "$out"
  "$FENNLODE" "$cache/video-${m}min.m1v" "$cache/audio-${m}min.mp2" "$out" >>"$log" 2>&1
}

command -v ffmpeg >/dev/null || die "ffmpeg is not on PATH (Debian package ffmpeg)"
command -v flock >/dev/null || die "flock is not on PATH (Debian package util-linux)"
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

pids=()
for m in "${minutes_list[@]}"; do
  s=$((m * 60))
  make_file video_ok encode_video "$cache/video-${m}min.m1v" "$s" &
  pids+=($!)
  make_file audio_ok encode_audio "$cache/audio-${m}min.mp2" "$s" &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
((failed == 0)) || die "the elementary streams could not be made"

if [[ -z ${FENNLODE:-} ]]; then
  say "FENNLODE not set: multiplexed streams not made"
  exit 0
fi
[[ -x $FENNLODE ]] || die "FENNLODE=$FENNLODE is not an executable file"
for m in "${minutes_list[@]}"; do
  make_file stream_ok multiplex "$cache/stream-${m}min.mpg" $((m * 60))
done
say "corpus complete in $cache"
