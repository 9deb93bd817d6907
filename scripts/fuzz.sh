#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with ASan + UBSan) in build-fuzz and runs each
# for a bounded time from its seed corpus; any crash, sanitizer report or broken property
# fails the run and leaves the input that did it in build-fuzz/findings/.
#   scripts/fuzz.sh [target…]      QUILLMERE_FUZZ_SECONDS (default 20) per target
# Reproduce a finding: build-fuzz/fuzz/fuzz_<target> build-fuzz/findings/<target>/crash-…
# A target's growing corpus is kept in build-fuzz/corpus/<target> between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$(realpath -m "${QUILLMERE_FUZZ_BUILD_DIR:-build-fuzz}")
seconds=${QUILLMERE_FUZZ_SECONDS:-20}
# --build-only: build the targets and run none.
build_only=0
if [ "${1:-}" = --build-only ]; then build_only=1; shift; fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(config deep_link commands arguments download_name test_badge minisign manifest)

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQUILLMERE_CONFIG=config/quillmere.demo.conf.json -DQUILLMERE_FUZZ=ON
cmake --build "$build" -j"${QUILLMERE_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"
[ "$build_only" = 0 ] || exit 0

declare -A dictionary=([config]=json [commands]=json [arguments]=json [manifest]=json [deep_link]=deep_link
  [download_name]=deep_link [minisign]=minisign)
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for target in "${targets[@]}"; do
  # The fuzzer grows its own copy: the checked-in seeds stay small and meaningful.
  work="$build/corpus/$target" findings="$build/findings/$target"
  mkdir -p "$work" "$findings"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 -print_final_stats=1
    -artifact_prefix="$findings/")
  [ -n "${dictionary[$target]:-}" ] && options+=(-dict="$root/fuzz/dict/${dictionary[$target]}.dict")
  echo "== fuzz_$target (${seconds}s)"
  # Run in a scratch folder: whatever a target writes by a relative name stays in the build.
  mkdir -p "$build/scratch"
  if ! (cd "$build/scratch" && "$build/fuzz/fuzz_$target" "${options[@]}" "$work" "$root/fuzz/corpus/$target") \
      > "$build/fuzz-$target.log" 2>&1; then
    tail -n 60 "$build/fuzz-$target.log"
    failed+=("$target")
  else
    grep -E "stat::number_of_executed_units|stat::new_units_added" "$build/fuzz-$target.log" | tr '\n' ' '
    echo
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $build/findings/)" >&2
  exit 1
fi
