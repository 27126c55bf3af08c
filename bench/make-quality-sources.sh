#!/usr/bin/env bash
# Makes, once, the sources of the picture-quality benchmark: 1440x1080
# (4:3, square pixels: the whole picture is compared, no bars) at 25 Hz,
# each encoded to H.264 crf 16 as a camera would leave it, and beside each
# its reference, the camera file scaled to 352x288 with lanczos as y4m.
#
# Usage: bench/make-quality-sources.sh DIR [SECONDS]
#
#   photo-pan     slow pan (3 pixels a picture at 1440 wide) with a slow
#                 vertical sway over five photographs side by side
#   photo-grain   the same with film grain (noise, changing every picture)
#   fast-pan      the photographs passed at 57 pixels a picture (14 at 352
#                 wide), to and fro
#   head          a portrait that stays in place but for a small sway of a
#                 few pixels, like a talking head before a fixed camera
#   testsrc2      ffmpeg's synthetic test pattern
#   mandelbrot    ffmpeg's zooming fractal
#
# The photographs are those Debian's python3-skimage ships (installed by
# the benchmark when missing).
set -euo pipefail
export LC_ALL=C

dir=${1:?usage: make-quality-sources.sh DIR [SECONDS]}
seconds=${2:-20}
photos=/usr/lib/python3/dist-packages/skimage/data
mkdir -p "$dir"

if [[ ! -f $photos/astronaut.png ]]; then
  echo "== installing python3-skimage for its photographs" >&2
  apt-get install -y --no-install-recommends python3-skimage >/dev/null
fi

canvas="$dir/canvas.png"
if [[ ! -s $canvas ]]; then
  # Five photographs scaled to 1200 rows, side by side: 8380x1200.
  ffmpeg -v error -nostdin -y -i "$photos/astronaut.png" -i "$photos/coffee.png" \
    -i "$photos/chelsea.png" -i "$photos/rocket.jpg" -i "$photos/motorcycle_left.png" \
    -filter_complex "[0]scale=-2:1200:flags=lanczos,format=rgb24[a];[1]scale=-2:1200:flags=lanczos,format=rgb24[b];[2]scale=-2:1200:flags=lanczos,format=rgb24[c];[3]scale=-2:1200:flags=lanczos,format=rgb24[d];[4]scale=-2:1200:flags=lanczos,format=rgb24[e];[a][b][c][d][e]hstack=5" \
    -frames:v 1 "$canvas"
fi

pictures=$((seconds * 25))
travel=$((8380 - 1440))
declare -A input filter
input[photo-pan]="-loop 1 -framerate 25 -i file:$canvas"
filter[photo-pan]="crop=1440:1080:x='3*n':y='60+50*sin(2*PI*n/400)'"
input[photo-grain]=${input[photo-pan]}
filter[photo-grain]="${filter[photo-pan]},format=yuv420p,noise=alls=12:allf=t"
input[fast-pan]=${input[photo-pan]}
filter[fast-pan]="crop=1440:1080:x='if(lt(mod(n*57,2*$travel),$travel),mod(n*57,2*$travel),2*$travel-mod(n*57,2*$travel))':y=60"
input[head]="-loop 1 -framerate 25 -i file:$photos/astronaut.png"
filter[head]="scale=1480:1480:flags=lanczos,crop=1440:1080:x='20+6*sin(2*PI*n/61)':y='150+8*sin(2*PI*n/47)+3*sin(2*PI*n/9)'"
input[testsrc2]="-f lavfi -i testsrc2=size=1440x1080:rate=25"
filter[testsrc2]="null"
input[mandelbrot]="-f lavfi -i mandelbrot=size=1440x1080:rate=25"
filter[mandelbrot]="null"

for kind in photo-pan photo-grain fast-pan head testsrc2 mandelbrot; do
  camera="$dir/$kind.mp4"
  ref="$dir/$kind.ref.y4m"
  if [[ ! -s $camera ]]; then
    echo "== making $camera" >&2
    # shellcheck disable=SC2086 # the input options are words
    ffmpeg -v error -nostdin -y ${input[$kind]} -vf "${filter[$kind]},format=yuv420p" \
      -frames:v "$pictures" -r 25 -c:v libx264 -preset fast -crf 16 -pix_fmt yuv420p \
      -f mp4 "$camera.part"
    mv "$camera.part" "$camera"
  fi
  if [[ ! -s $ref ]]; then
    ffmpeg -v error -nostdin -y -i "file:$camera" -vf scale=352:288:flags=lanczos,format=yuv420p \
      -f yuv4mpegpipe "$ref.part"
    mv "$ref.part" "$ref"
  fi
done
