#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 into build/win (or the folder given as the
# first argument). Extra arguments go to the CMake configure step, e.g. -DSEND_TESTS=ON.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

build=${1:-build/win}
shift || true
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSEND_TESTS=OFF "$@"
cmake --build "$build" -j "${SEND_BUILD_JOBS:-2}"
