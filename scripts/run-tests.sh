#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (offscreen: no display needed).
# Run a single test with:  ctest --test-dir build -R test_json_form --output-on-failure
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 600
