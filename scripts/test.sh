#!/usr/bin/env bash
# Installs the dependencies, builds the test build (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/test and runs every test with CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/install-deps.sh

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSEND_SANITIZE=ON -DSEND_TESTS=ON
cmake --build "$build" -j "$(nproc)"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900

# ThreadSanitizer: the send program alone, driven by the end-to-end runs in which a signal or
# a key stops the worker thread while it sends (abort and finish race the worker).
cd "$root"
tsan=build/tsan
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEND_TSAN=ON -DSEND_TESTS=OFF
cmake --build "$tsan" -j "$(nproc)" --target send
(cd tests/app/e2e &&
  SEND_PROGRAM="$root/$tsan/src/send" PYTHONDONTWRITEBYTECODE=1 \
  TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" \
  /usr/bin/python3 -m unittest -v test_e2e.E2ETest test_e2e.TerminalViewTest)

# Every fuzz target for a short while on its seed corpus (longer runs: scripts/fuzz.sh SECONDS).
bash scripts/fuzz.sh "${SEND_FUZZ_SECONDS:-30}"
