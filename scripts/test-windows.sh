#!/usr/bin/env bash
# Cross-builds the Windows programs (build/win) and runs their checks under Wine and Xvfb.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/build-windows.sh build/win
cd build/win
ctest --output-on-failure -j 2 --timeout 300
