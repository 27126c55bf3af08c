#!/usr/bin/env bash
# Builds the two programs and makes a Video CD image from the bundled sample
# clip: fennlode multiplexes samples/sample.m1v and samples/sample.mp2 into
# demo/sample.mpg, then tarnwick, run inside demo/, writes demo/vcd_image.bin
# and demo/vcd.toc.  Needs only the compiler and CMake
# (bash scripts/install-deps.sh installs them).  Stops at the first step that
# fails, with a non-zero exit status.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

step() {
  printf '\n== %s\n' "$*"
}
trap 'echo "demo.sh: FAILED (see the messages above)" >&2' ERR

step "building fennlode and tarnwick (Release) in build-demo/"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DVCD_BUILD_TESTS=OFF >/dev/null
cmake --build build-demo -j "$jobs" --target fennlode tarnwick
fennlode=$PWD/build-demo/mux/fennlode
tarnwick=$PWD/build-demo/image/tarnwick

mkdir -p demo
# fennlode never overwrites an existing file, so a stream left by an earlier
# run is removed first; tarnwick overwrites its own two files.
rm -f demo/sample.mpg demo/vcd_image.bin demo/vcd.toc

step "fennlode samples/sample.m1v samples/sample.mp2 demo/sample.mpg"
"$fennlode" samples/sample.m1v samples/sample.mp2 demo/sample.mpg

step "cd demo && tarnwick sample.mpg"
(cd demo && "$tarnwick" sample.mpg)

for f in demo/vcd_image.bin demo/vcd.toc; do
  [ -s "$f" ] || { echo "demo.sh: $f was not written" >&2; exit 1; }
done

if command -v cdrdao >/dev/null; then
  step "cdrdao toc-info demo/vcd.toc"
  cdrdao toc-info demo/vcd.toc
fi

trap - ERR
cat <<EOT

== done: the Video CD image is in demo/
$(ls -l demo/vcd_image.bin demo/vcd.toc)

Next steps:
  check the disc layout:  cdrdao toc-info demo/vcd.toc
  burn it to a blank CD:  cd demo && cdrdao write --device /dev/srN vcd.toc
                          (/dev/srN is your recorder, e.g. /dev/sr0)
Your own clip:  fennlode movie.m1v movie.mp2 movie.mpg && tarnwick movie.mpg
EOT
