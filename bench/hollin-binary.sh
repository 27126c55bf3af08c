# Sourced by the hollin benchmarks (with $root and a die function set):
# sets $hollin to the binary to measure, $HOLLIN when given, else a Release
# build in build-bench/, and $build_note to which of the two it is.
if [[ -n ${HOLLIN:-} ]]; then
  hollin=$(realpath "$HOLLIN")
  build_note="given binary (HOLLIN)"
else
  build_dir="$root/build-bench"
  echo "== building hollin (Release) in $build_dir"
  mkdir -p "$build_dir"
  build_log="$build_dir/bench-hollin-build.log"
  if ! { cmake -S "$root" -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVCD_BUILD_TESTS=OFF &&
    cmake --build "$build_dir" -j "$(nproc)" --target hollin; } >"$build_log" 2>&1; then
    tail -n 40 "$build_log" >&2
    die "build failed (log: $build_log)"
  fi
  hollin="$build_dir/hollin/hollin"
  build_note="Release build in build-bench/"
fi
[[ -x $hollin ]] || die "hollin binary missing"
