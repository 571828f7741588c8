#!/usr/bin/env bash
# Installs the dependencies and runs every test leg:
#   1. the sanitizer build (AddressSanitizer, UndefinedBehaviorSanitizer) in build/test, all of
#      CTest: unit tests, peer checks, end-to-end and fault runs;
#   2. the send program under ThreadSanitizer (build/tsan), driven by the end-to-end runs;
#   3. every fuzz target for a short while on its seed corpus;
#   4. the Windows leg: SEND.EXE and the unit tests cross-built and run under Wine;
#   5. the Package leg: dist/ made (scripts/package.sh, reusing the Windows leg's build), the
#      Debian package installed, its send run on the demo job, removed without a trace.
# Every leg runs even when one before it failed; the script fails when any did.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

failed=()
leg() {
  local name=$1
  shift
  echo "=== $name"
  if ! "$@"; then
    failed+=("$name")
  fi
}

build=build/test
# The benchmarks are built too (not run), so that a change that breaks them shows here.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSEND_SANITIZE=ON -DSEND_TESTS=ON -DSEND_BENCH=ON
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
posix_tests() { (cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 900); }
leg "POSIX tests" posix_tests

# ThreadSanitizer: the send program alone, driven by the end-to-end runs in which a signal or a
# key stops the worker thread while it sends (abort and finish race the worker), and by those
# in which parallel sessions share a run (faults, limits and signing across sessions, and a real
# Postfix that answers at its own pace), and by the runs whose connections keep a window of
# messages in flight (refusals, drops, kills and a stop in the middle of it).
thread_sanitizer() {
  local tsan=build/tsan
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEND_TSAN=ON -DSEND_TESTS=OFF &&
    cmake --build "$tsan" -j "$(nproc)" --target send &&
    (cd tests/app/e2e &&
      SEND_PROGRAM="$root/$tsan/src/send" PYTHONDONTWRITEBYTECODE=1 \
      TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
      /usr/bin/python3 -m unittest -v test_e2e.E2ETest test_e2e.TerminalViewTest \
        test_e2e.DkimTest test_faults.SessionsFaultTest test_faults.ProviderLimitTest \
        test_faults.ConnectFailureTest test_mta.RealMtaTest test_window.WindowTest)
}
leg "ThreadSanitizer" thread_sanitizer

# Longer runs: scripts/fuzz.sh SECONDS.
leg "Fuzzing" bash scripts/fuzz.sh "${SEND_FUZZ_SECONDS:-30}"

# Its end-to-end run compares its files with those of the Linux program built above.
leg "Windows" timeout 1500 bash scripts/test-windows.sh "$root/$build/src/send"

# The Windows leg's build is reused for SEND.EXE when it is there (SEND_TESTS on changes
# nothing in the zip); the Linux program gets a Release build of its own.
package_leg() {
  local win=build/pkg-win
  [ -f build/win/src/SEND.EXE ] && win=build/win
  SEND_PKG_WIN_BUILD=$win timeout 1200 bash scripts/test-package.sh
}
leg "Package" package_leg

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED legs: ${failed[*]}"
  exit 1
fi
echo "All test legs passed."
