#!/usr/bin/env bash
# Builds the three programs and makes Video CD images of the bundled samples:
# hollin makes demo/hollin/ (vcd_image.bin, vcd.toc, vcd_image.cue) from the
# phone-style clip samples/sample.mp4 in one step, and a Super Video CD of
# the same clip in demo/svcd/ (the same three files); and, by hand, fennlode
# multiplexes samples/sample.m1v and samples/sample.mp2 into
# demo/sample.mpg, then tarnwick, run inside demo/, writes demo/vcd_image.bin,
# demo/vcd.toc and demo/vcd_image.cue.  Needs the compiler, CMake,
# nlohmann-json and ffmpeg (bash scripts/install-deps.sh installs them).
# Stops at the first step that fails, with a non-zero exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

step() {
  printf '\n== %s\n' "$*"
}
trap 'echo "demo.sh: FAILED (see the messages above)" >&2' ERR

step "building hollin, fennlode and tarnwick (Release) in build-demo/"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DVCD_BUILD_TESTS=OFF >/dev/null
cmake --build build-demo -j "$jobs" --target hollin fennlode tarnwick
hollin=$PWD/build-demo/hollin/hollin
fennlode=$PWD/build-demo/mux/fennlode
tarnwick=$PWD/build-demo/image/tarnwick

for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || {
    echo "demo.sh: $tool is not installed (bash scripts/install-deps.sh installs it)" >&2
    exit 1
  }
done

# hollin leaves an output folder as it found it when it fails, and replaces
# its own three files when it succeeds.
step "hollin -o demo/hollin samples/sample.mp4"
"$hollin" -o demo/hollin samples/sample.mp4

step "hollin --svcd -o demo/svcd samples/sample.mp4"
"$hollin" --svcd -o demo/svcd samples/sample.mp4

mkdir -p demo
# fennlode never overwrites an existing file, so a stream left by an earlier
# run is removed first; tarnwick overwrites its own three files.
rm -f demo/sample.mpg demo/vcd_image.bin demo/vcd.toc demo/vcd_image.cue

step "fennlode samples/sample.m1v samples/sample.mp2 demo/sample.mpg"
"$fennlode" samples/sample.m1v samples/sample.mp2 demo/sample.mpg

step "cd demo && tarnwick sample.mpg"
(cd demo && "$tarnwick" sample.mpg)

for f in demo/hollin/vcd_image.bin demo/hollin/vcd.toc demo/hollin/vcd_image.cue \
  demo/svcd/vcd_image.bin demo/svcd/vcd.toc demo/svcd/vcd_image.cue \
  demo/vcd_image.bin demo/vcd.toc; do
  [ -s "$f" ] || { echo "demo.sh: $f was not written" >&2; exit 1; }
done

if command -v cdrdao >/dev/null; then
  step "cd demo/hollin && cdrdao toc-info vcd_image.cue"
  (cd demo/hollin && cdrdao toc-info vcd_image.cue)
  step "cd demo/svcd && cdrdao toc-info vcd_image.cue"
  (cd demo/svcd && cdrdao toc-info vcd_image.cue)
  step "cdrdao toc-info demo/vcd.toc"
  cdrdao toc-info demo/vcd.toc
fi

trap - ERR
cat <<EOT

== done: the Video CD images are in demo/hollin/ (from sample.mp4) and demo/,
the Super Video CD image of sample.mp4 in demo/svcd/
$(ls -l demo/hollin/vcd_image.bin demo/hollin/vcd_image.cue demo/svcd/vcd_image.bin \
  demo/svcd/vcd_image.cue demo/vcd_image.bin demo/vcd.toc)

Next steps:
  check the disc layout:  cd demo/hollin && cdrdao toc-info vcd_image.cue
  burn it to a blank CD:  cd demo/hollin && cdrdao write --device /dev/srN vcd_image.cue
                          (/dev/srN is your recorder, e.g. /dev/sr0)
Your own videos:  hollin -o disc movie.mp4 [more.mkv ...]
  a Super Video CD: hollin --svcd -o disc movie.mp4
EOT
