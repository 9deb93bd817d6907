#!/usr/bin/env bash
# Installs what is missing, builds the shell against the demo dashboard and runs every test:
# unit tests, the start page and the trace page in headless Chromium, the end-to-end tests on
# the real binary, and the fuzz targets for a bounded time.
# The shell is built once, with ASan + UBSan (scripts/sanitize.sh, build-asan): the same sources,
# configuration, optimisation and fatal warnings as a plain build, so one pass of each suite
# checks behaviour and memory and CI stays within its time. QUILLMERE_PLAIN=1 builds and
# tests the plain build (build) instead and skips sanitizers and fuzzing.
# Either way the GTK 3 + WebKitGTK build (build-gtk) is built last, and its unit tests and the
# whole end-to-end suite run on it (what that build does not have yet is skipped there: pytest
# marker "not_on_webkit_yet").
#
# Tiers, each on the plain build (build/, built incrementally; QUILLMERE_BUILD_DIR names another):
#   --quick   layout and format checks, unit tests on the fake platform, the desktop adapters'
#             tests without a display, the page scripts' tests (a couple of minutes at most)
#   --smoke   a handful of end-to-end tests: start, notification, tray, deep link, start page,
#             update check (pytest marker "smoke")
#   --full    every test on the plain build, the slow set included, then the same on the GTK build
#             (as QUILLMERE_PLAIN=1)
#   --slow    the end-to-end tests that wait out the shell's real intervals (marker "slow")
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QUILLMERE_BUILD_DIR:-build}
# The end-to-end parts and the slow set run side by side, each in a network namespace of its
# own (tests/e2e/own_loopback.sh): the default is one ctest job for each.
e2e_jobs=${QUILLMERE_E2E_JOBS:-4}
export QUILLMERE_E2E_JOBS=$e2e_jobs
configure_plain() {
  cmake -S . -B "$build" -G Ninja -DQUILLMERE_CONFIG=config/quillmere.demo.conf.json -DQUILLMERE_DEVELOPER=ON \
    -DQUILLMERE_GTK_PARTS=ON
  cmake --build "$build" -j"${QUILLMERE_JOBS:-$(nproc)}"
}
case "${1:-}" in
  --quick)
    /usr/bin/python3 scripts/check_layout.py
    scripts/check_format.sh
    configure_plain
    "$build/tests/quillmere_unit_tests" --gtest_brief=1
    "$build/tests/quillmere_platform_tests" --gtest_brief=1
    "$build/tests/gtk/quillmere_gtk_tests" --gtest_brief=1
    exec ctest --test-dir "$build" --output-on-failure -j2 -L page ;;
  --smoke | --slow)
    configure_plain
    exec ctest --test-dir "$build" --output-on-failure -j1 -L "${1#--}" ;;
  --full) QUILLMERE_PLAIN=1 ;;
  "") ;;
  *) echo "usage: $0 [--quick | --smoke | --full | --slow]" >&2; exit 2 ;;
esac
scripts/install-deps.sh
/usr/bin/python3 scripts/check_layout.py
scripts/check_format.sh
/usr/bin/python3 tools/icons.py --check
/usr/bin/python3 tools/chime.py --check
packaging/linux/validate.sh
# The GTK 3 + WebKitGTK build beside the Qt one: it builds, and its unit tests and the whole
# end-to-end suite pass against it (the GTK adapter's own tests run with the Qt build's), the
# parts and the slow set side by side as on the Qt build.
test_gtk_build() {
  local gtk=${QUILLMERE_GTK_BUILD_DIR:-build-gtk}
  cmake -S . -B "$gtk" -G Ninja -DQUILLMERE_CONFIG=config/quillmere.demo.conf.json -DQUILLMERE_DEVELOPER=ON \
    -DQUILLMERE_ADAPTER=gtk
  cmake --build "$gtk" -j"${QUILLMERE_JOBS:-$(nproc)}"
  ctest --test-dir "$gtk" --output-on-failure -j"$e2e_jobs" -LE 'page|gtk|smoke'
}
if [ "${QUILLMERE_PLAIN:-0}" = 1 ]; then
  configure_plain
  ctest --test-dir "$build" --output-on-failure -j"$e2e_jobs" -LE smoke
  test_gtk_build
  exit 0
fi
# The fuzz targets build meanwhile at the lowest priority: they take the core that the
# end-to-end suite leaves idle, not the sanitizer build's.
mkdir -p build-fuzz
nice -n 19 scripts/fuzz.sh --build-only > build-fuzz/build.log 2>&1 &
fuzz_build=$!
scripts/sanitize.sh
# The page scripts' tests run no compiled code: any configured tree serves them.
ctest --test-dir "${QUILLMERE_ASAN_BUILD_DIR:-build-asan}" --output-on-failure -j1 -L page
wait "$fuzz_build" || { cat build-fuzz/build.log; exit 1; }
QUILLMERE_FUZZ_SECONDS=${QUILLMERE_FUZZ_SECONDS:-8} scripts/fuzz.sh
test_gtk_build
