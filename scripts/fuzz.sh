#!/usr/bin/env bash
# Fuzzes the readers and the multiplexer with libFuzzer.
#
#   scripts/fuzz.sh [seconds] [target ...]
#
# seconds: run time of each target (default 60).  Targets: record_reader,
# video_reader, audio_header, mux_pipeline, program_stream (default: all).  At most
# FUZZ_JOBS targets run at once (default 4), each at low priority.
#
# Installs clang and its libFuzzer runtime from the distribution's packages
# when they are missing, builds the targets with libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer in build-fuzz/, and runs each target on a
# working copy of its seed corpus (build-fuzz/work/<target>/corpus, kept
# from run to run).  Every crash, leak, timeout or out-of-memory input is
# copied into fuzz/regressions/<target>/, which the test suite replays; the
# script then exits with status 1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(record_reader video_reader audio_header mux_pipeline program_stream)
jobs=${FUZZ_JOBS:-4}
build=$root/build-fuzz

# Longest input each target is given: the record and video readers work in
# 64 KiB blocks, the audio reader looks at four bytes, and every picture of
# the multiplexer's input costs a pack of output.
max_len() {
  case $1 in
    audio_header) echo 4096 ;;
    *) echo 65536 ;;
  esac
}

can_link_fuzzer() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe=$(mktemp -d)
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}

if ! can_link_fuzzer; then
  echo "== installing clang and its libFuzzer runtime"
  sudo=
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq clang libclang-rt-dev ||
    $sudo apt-get install -y -qq clang "libclang-rt-$(clang++ --version | sed -n 's/.*version \([0-9]*\).*/\1/p;q')-dev"
  can_link_fuzzer || { echo "fuzz.sh: clang++ cannot link -fsanitize=fuzzer" >&2; exit 1; }
fi

echo "== building the fuzz targets in build-fuzz"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVCD_FUZZ=ON -DVCD_BUILD_TESTS=OFF -DVCD_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" \
  --target "${targets[@]/#/fuzz_}" >/dev/null

run_target() {
  local target=$1 work=$build/work/$1
  mkdir -p "$work/corpus" "$work/artifacts" "$work/tmp"
  cp -n "$root/fuzz/corpus/$target/"* "$work/corpus/" 2>/dev/null || true
  (
    cd "$work"
    TMPDIR=$work/tmp ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      nice -n 10 "$build/fuzz/fuzz_$target" -max_total_time="$seconds" \
      -max_len="$(max_len "$target")" -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" \
      >"$work/log" 2>&1
  ) || true
}

echo "== fuzzing ${targets[*]} for $seconds s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  rm -rf "$build/work/$target/artifacts"
  run_target "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

found=0
for target in "${targets[@]}"; do
  work=$build/work/$target
  final=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n 1 || true)
  [ -n "$final" ] || final=$(grep -E '^#[0-9]+' "$work/log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  echo "$target: ${final:-no final line} (executions: ${execs:-?}); log: $work/log"
  for input in "$work/artifacts/"*; do
    [ -f "$input" ] || continue
    mkdir -p "$root/fuzz/regressions/$target"
    cp "$input" "$root/fuzz/regressions/$target/"
    echo "  FAULT: $(basename "$input") kept as fuzz/regressions/$target/$(basename "$input")"
    found=1
  done
done
if [ "$found" != 0 ]; then
  echo "== faults found: see the logs; the inputs are regression cases now" >&2
  exit 1
fi
echo "== no crash, leak, timeout or out-of-memory input"
