#!/usr/bin/env bash
# The Windows leg: cross-builds SEND.EXE, the unit tests and the Windows checks with mingw-w64
# into build/win, and runs them under Wine in one throw-away Wine session (private Xvfb
# display, fresh prefix, server killed at the end). The dependencies must be installed
# (scripts/install-deps.sh). The end-to-end run compares SEND.EXE's files with those of the
# Linux program given as the first argument (default build/test/src/send) when it exists.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

posix_program=${1:-$root/build/test/src/send}
[ -x "$posix_program" ] || posix_program=

# A fresh build folder when the toolchain or options change is the caller's choice; CMake
# reconfigures an existing one.
SEND_BUILD_JOBS=${SEND_BUILD_JOBS:-$(nproc)} timeout 1200 bash scripts/build-windows.sh build/win \
  -DSEND_TESTS=ON -DSEND_POSIX_PROGRAM="$posix_program"

rm -rf build/win/artifacts
# The signing tests read keys made here by the host's openssl: Wine has no openssl command.
export SEND_TEST_KEY_DIR="$root/build/win/test-keys"
rm -rf "$SEND_TEST_KEY_DIR"
bash tests/support/make-test-keys.sh "$SEND_TEST_KEY_DIR"
cd build/win
SEND_WINE_TIMEOUT=900 bash "$root/tools/win/run-under-wine.sh" \
  ctest --output-on-failure -j 2 --timeout 300
echo "Windows leg: screenshot of the dialog in build/win/artifacts/send-dialog.png"
