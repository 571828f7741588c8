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
status=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)" --timeout 600) || status=$?

# The Windows leg: SEND.EXE and the unit tests cross-built and run under Wine; its end-to-end
# run compares its files with those of the Linux program just built.
windows_status=0
timeout 1500 bash scripts/test-windows.sh "$root/$build/src/send" || windows_status=$?
[ "$status" -eq 0 ] || exit "$status"
exit "$windows_status"
