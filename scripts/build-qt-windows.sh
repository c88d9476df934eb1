#!/usr/bin/env bash
# Builds Qt's base modules for 64-bit Windows (Core, Gui, Widgets, Network, Test, the windows
# platform plugin and the schannel TLS plugin) with Debian's MinGW-w64 posix toolchain, from
# Debian's source package of the installed qt6-base, and installs them into a cache outside the
# checkout. Prints that prefix. The host's moc, rcc and uic (the same version) serve the cross
# build, so the installed host Qt is needed as well.
#
# Slow: about 25 minutes of two cores, once per machine; later calls return at once.
# The cache: $HALVORA_QT_WINDOWS_DIR, else ${XDG_CACHE_HOME:-~/.cache}/halvora/qt6-mingw-<version>.
#   --check  prints the prefix and exits 0 when the cache is complete, exits 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD

# shellcheck source=lib/qt-source.sh
. scripts/lib/qt-source.sh
root=${HALVORA_QT_WINDOWS_DIR:-$(qt_cache_root qt6-mingw "${1:-}")} || exit 1
prefix=$root/install
if qt_cache_ready "$prefix"; then
    echo "$prefix"
    exit 0
fi
[ "${1:-}" = "--check" ] && exit 1

scripts/install-deps.sh dpkg-dev xz-utils g++-mingw-w64-x86-64-posix >&2
fetch_qt_source "$root"

# Only what the client uses. TLS through Windows (schannel); bundled zlib, PCRE2, HarfBuzz,
# FreeType, libpng and libjpeg; no OpenGL, ICU or D-Bus. Debian's source lacks the tablet header
# wintab.h, so tablet events are off.
mkdir -p "$root/build"
cd "$root/build"
if [ ! -f build.ninja ]; then
    "$root/src/configure" -prefix "$prefix" -release -opensource -confirm-license \
        -xplatform win32-g++ -qt-host-path /usr \
        -nomake examples -nomake tests -no-opengl -no-icu -no-dbus -no-zstd \
        -schannel -no-openssl -qt-zlib -qt-pcre -qt-harfbuzz -qt-freetype -qt-libpng \
        -qt-libjpeg -qt-doubleconversion -no-feature-tabletevent -no-feature-vulkan \
        -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml \
        -- -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2
fi
cmake --build . --parallel "$(nproc)" >&2
cmake --install . >&2
touch "$prefix/.halvora-complete"
echo "$prefix"
