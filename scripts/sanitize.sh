#!/usr/bin/env bash
# Builds the shell and its tests with AddressSanitizer + UBSan (build-asan) and runs the unit
# and end-to-end suites on it. Any report from one of the shell's processes fails the run,
# also from processes whose exit code a test does not look at (second launches, helpers).
# The page-script tests (label "page") run none of the shell's code and are left out, and so is
# the smoke set (label "smoke"), a part of the end-to-end suite.
# QUILLMERE_SANITIZE_TESTS: a ctest -R filter to run fewer (e.g. "^e2e-"); QUILLMERE_E2E_JOBS: how
# many end-to-end parts run side by side (4: the three parts and the slow set).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${QUILLMERE_ASAN_BUILD_DIR:-build-asan}")
cmake -S . -B "$build" -G Ninja -DQUILLMERE_CONFIG=config/quillmere.demo.conf.json -DQUILLMERE_DEVELOPER=ON \
  -DQUILLMERE_SANITIZE=ON -DQUILLMERE_GTK_PARTS=ON
cmake --build "$build" -j"${QUILLMERE_JOBS:-$(nproc)}"

reports="$build/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
supp="$PWD/tests/sanitizers"
# Reports go to files, one per process: the tests read the shell's stderr and keep it only
# when they fail, and a report from a process whose exit code no test checks (a second
# launch, a helper) must fail the run all the same.
asan="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan:suppressions=$supp/ubsan.supp"
filter=(${QUILLMERE_SANITIZE_TESTS:+-R "$QUILLMERE_SANITIZE_TESTS"})
status=0
ASAN_OPTIONS="$asan" ctest --test-dir "$build" --output-on-failure -j"${QUILLMERE_JOBS:-$(nproc)}" -LE 'page|e2e|smoke' "${filter[@]}" || status=$?
# The shell's own process hosts Chromium, whose uninstrumented code frees objects with a
# sized delete of another type when a page goes (QWebEnginePage's destructor). That check
# has no suppression by library, so it is off for the end-to-end suite only; the unit suite
# above keeps it for all of the shell's code.
# Leaks are checked by the unit suite only. At the exit of a real shell, Chromium, fontconfig,
# udev and Qt Quick leave memory (tests/sanitizers/lsan.supp) and so does a module unloaded
# before the check, whose frames have no name to suppress by. QUILLMERE_E2E_LEAKS=1 checks
# them all the same.
e2e_asan="$asan:new_delete_type_mismatch=0:detect_leaks=${QUILLMERE_E2E_LEAKS:-0}"
ASAN_OPTIONS="$e2e_asan" ctest --test-dir "$build" --output-on-failure -j"${QUILLMERE_E2E_JOBS:-4}" -L e2e "${filter[@]}" \
  || status=$?
if compgen -G "$reports/*" > /dev/null; then
  echo "sanitizer reports:" >&2
  for f in "$reports"/*; do echo "== $f" >&2; cat "$f" >&2; done
  status=1
fi
exit $status
