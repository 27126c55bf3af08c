#!/usr/bin/env bash
# Makes the bundled sample clip from ffmpeg's own test sources: seven seconds
# of a moving test pattern and a two-tone sine, encoded as the elementary
# streams a Video CD carries.
#   sample.m1v  MPEG-1 video, 352x288 at 25 Hz, constant 1152000 bit/s
#               (sequence header bit_rate field 2880), groups of 15 pictures
#               with B pictures
#   sample.mp2  MPEG-1 Layer II audio, 224 kbit/s, 44.1 kHz, stereo
#   sample.mp4  four seconds of the kind of file a phone or a download
#               gives: H.264 (Main profile) 640x360 at 30 Hz and AAC stereo
#               at 48 kHz in an MP4 with its index in front; hollin makes
#               a disc of it
# Seven seconds give about 525 packs per track, well above the 151 a track
# must hold.  The script checks what it made and fails loudly otherwise.
set -euo pipefail
cd "$(dirname "$0")"

seconds=7
ffmpeg -v error -nostdin -y \
  -f lavfi -i "testsrc2=size=352x288:rate=25:duration=${seconds}" \
  -an -c:v mpeg1video -b:v 1152k -minrate 1152k -maxrate 1152k -bufsize 327680 \
  -bf 2 -g 15 -flags +bitexact -fflags +bitexact -f mpeg1video sample.m1v
# A video sequence ends with sequence_end_code (00 00 01 B7); the encoder
# leaves it out, and without it a reader cannot tell the last picture
# complete, so it is appended here.
if [ "$(tail -c 4 sample.m1v | od -An -tx1 | tr -d ' ')" != 000001b7 ]; then
  printf '\x00\x00\x01\xb7' >>sample.m1v
fi
ffmpeg -v error -nostdin -y \
  -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):sample_rate=44100:duration=${seconds}" \
  -vn -c:a mp2 -b:a 224k -ar 44100 -ac 2 -flags +bitexact -fflags +bitexact -f mp2 sample.mp2

fail() {
  echo "make-sample.sh: $*" >&2
  exit 1
}

# The sequence header: start code 00 00 01 B3, then 12 bits width, 12 bits
# height, 4 bits aspect ratio, 4 bits picture rate (3 = 25 Hz) and the 18-bit
# bit_rate field in units of 400 bit/s at bits 64..81 (bytes 8 to 10).
read -r b0 b1 b2 b3 b4 b5 b6 b7 b8 b9 b10 < <(od -An -tu1 -N11 sample.m1v)
[ "$b0 $b1 $b2 $b3" = "0 0 1 179" ] || fail "sample.m1v does not begin with a sequence header"
width=$(((b4 << 4) | (b5 >> 4)))
height=$((((b5 & 15) << 8) | b6))
picture_rate=$((b7 & 15))
bit_rate=$(((b8 << 10) | (b9 << 2) | (b10 >> 6)))
[ "$width" = 352 ] && [ "$height" = 288 ] || fail "picture size ${width}x${height}, not 352x288"
[ "$picture_rate" = 3 ] || fail "picture_rate code $picture_rate, not 3 (25 Hz)"
[ "$bit_rate" = 2880 ] || fail "bit_rate field $bit_rate, not 2880 (1152000 bit/s)"

[ "$(tail -c 4 sample.m1v | od -An -tx1 | tr -d ' ')" = 000001b7 ] || fail "sample.m1v does not end with a sequence end code"
types=$(ffprobe -v error -select_streams v:0 -show_entries frame=pict_type \
  -of default=noprint_wrappers=1:nokey=1 sample.m1v | sort | uniq -c | tr -s ' \n' ' ')
grep -q '[0-9] B ' <<<"$types" || fail "sample.m1v holds no B pictures ($types)"

audio=$(ffprobe -v error -select_streams a:0 \
  -show_entries stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 sample.mp2)
[ "$audio" = "mp2,44100,2,224000" ] || fail "sample.mp2 is '$audio', not mp2,44100,2,224000"
# The first frame header: syncword and ID (13 ones), layer code 2 (Layer II),
# bitrate_index 11 (224 kbit/s), sampling_frequency 0 (44.1 kHz), mode 0.
read -r h0 h1 h2 h3 < <(od -An -tu1 -N4 sample.mp2)
[ "$h0" = 255 ] && [ $((h1 & 0xFE)) = 252 ] || fail "sample.mp2 does not begin with a Layer II frame header"
[ $((h2 >> 4)) = 11 ] && [ $(((h2 >> 2) & 3)) = 0 ] && [ $((h3 >> 6)) = 0 ] ||
  fail "the first frame header of sample.mp2 is not 224 kbit/s, 44.1 kHz, stereo"

# One encoder thread, so that the same ffmpeg makes the same bytes.
mp4_seconds=4
ffmpeg -v error -nostdin -y \
  -f lavfi -i "testsrc2=size=640x360:rate=30:duration=${mp4_seconds}" \
  -f lavfi -i "aevalsrc=0.25*sin(2*PI*440*t)|0.25*sin(2*PI*660*t):sample_rate=48000:duration=${mp4_seconds}" \
  -c:v libx264 -profile:v main -preset medium -crf 33 -pix_fmt yuv420p -threads 1 \
  -c:a aac -b:a 96k -movflags +faststart -map_metadata -1 -flags +bitexact -fflags +bitexact \
  sample.mp4

phone_video=$(ffprobe -v error -select_streams v:0 \
  -show_entries stream=codec_name,profile,width,height,r_frame_rate -of csv=p=0 sample.mp4)
[ "$phone_video" = "h264,Main,640,360,30/1" ] || fail "sample.mp4 video is '$phone_video', not h264,Main,640,360,30/1"
phone_audio=$(ffprobe -v error -select_streams a:0 \
  -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 sample.mp4)
[ "$phone_audio" = "aac,48000,2" ] || fail "sample.mp4 audio is '$phone_audio', not aac,48000,2"

echo "sample.m1v: ${width}x${height}, 25 Hz, bit_rate field $bit_rate; pictures:$types"
echo "sample.mp2: $audio"
echo "sample.mp4: video $phone_video, audio $phone_audio"
ls -l sample.m1v sample.mp2 sample.mp4
