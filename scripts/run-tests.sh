#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (offscreen: no display needed).
# Run a single test with:  ctest --test-dir build -R test_json_form --output-on-failure
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure --parallel "$(nproc)" --timeout 600

# The Windows platform layer, cross-compiled with MinGW and run under Wine (a few minutes on a
# fresh machine), the installer's own work around a stand-in program, then the installed Windows
# client under Wine when this machine has the cached Qt for Windows (it says so in one line when
# not). HALVORA_SKIP_WINDOWS_LAYER=1 skips them while iterating.
if [ "${HALVORA_SKIP_WINDOWS_LAYER:-0}" != "1" ]; then
    scripts/test-windows-layer.sh
    scripts/test-windows-installer.sh
    scripts/test-windows-client.sh
fi
