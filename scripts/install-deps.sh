#!/usr/bin/env bash
# Installs, from Debian's packages, what building and testing need: the
# compiler and CMake, GoogleTest and Google Benchmark, and the programs that
# the end-to-end tests use as independent checkers of our output
# (ffmpeg/ffprobe, cdrdao, libcdio's cd-info, vcd-info from vcdimager, man,
# mplex, chdman), and what the front-end hollin needs to build and run
# (nlohmann-json, ffmpeg, fontconfig, a font for burned-in subtitles and menus
# and one for Chinese, Japanese and Korean text).  Only
# vcdimager's vcd-info is used, to read the Super Video CD control files back.
# Run as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev clang-format \
  ffmpeg libcdio-utils cdrdao vcdimager man-db groff-base time \
  nlohmann-json3-dev libfontconfig-dev fonts-dejavu-core fonts-noto-cjk mjpegtools mame-tools
