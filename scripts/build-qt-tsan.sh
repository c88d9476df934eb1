#!/usr/bin/env bash
# Builds Qt's base modules (Core, Gui, Widgets, Network, Test; the xcb and offscreen platforms)
# with ThreadSanitizer, from the Debian source package of the Qt the project builds against,
# and installs them into a cache outside the checkout. Prints that prefix.
#
# ThreadSanitizer sees only the locks and memory accesses of instrumented code. Against Debian's
# Qt it cannot see Qt's event queue, its thread start and join, or its poll loop, so objects
# handed over through Qt look like races and signal handlers wait. scripts/run-sanitizer-tests.sh
# thread builds the project against this Qt instead.
#
# Slow: about 25 minutes of two cores, once; later calls return at once. Needs a deb-src entry for
# Debian's archive, which it adds when missing.
# The cache: $HALVORA_QT_TSAN_DIR, else ${XDG_CACHE_HOME:-~/.cache}/halvora/qt6-tsan-<version>.
#   --check  prints the prefix and exits 0 when the cache is complete, exits 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=lib/qt-source.sh
. scripts/lib/qt-source.sh
root=${HALVORA_QT_TSAN_DIR:-$(qt_cache_root qt6-tsan "${1:-}")} || exit 1
prefix=$root/install
if qt_cache_ready "$prefix"; then
    echo "$prefix"
    exit 0
fi
[ "${1:-}" = "--check" ] && exit 1

scripts/install-deps.sh dpkg-dev xz-utils libfreetype-dev libfontconfig-dev zlib1g-dev \
    libxkbcommon-dev libxkbcommon-x11-dev libx11-dev libx11-xcb-dev libxcb1-dev libxcb-xkb-dev \
    libxcb-icccm4-dev libxcb-image0-dev libxcb-keysyms1-dev libxcb-randr0-dev \
    libxcb-render-util0-dev libxcb-render0-dev libxcb-shape0-dev libxcb-shm0-dev \
    libxcb-sync-dev libxcb-xfixes0-dev libxcb-util-dev libxcb-xinput-dev >&2

fetch_qt_source "$root"

# Only what the project uses: no GLib (Qt's own event loop is instrumented instead), no D-Bus,
# no OpenGL, no JPEG; OpenSSL is loaded at run time like Debian's build does. moc, rcc and uic
# are the installed host Qt's (the same version): tools need no instrumentation, and not building
# them (nor the bootstrap copy of QtCore they need) saves a fifth of the build's steps.
mkdir -p "$root/build"
cd "$root/build"
if [ ! -f build.ninja ]; then
    "$root/src/configure" -prefix "$prefix" -release -sanitize thread -opensource \
        -confirm-license -nomake examples -nomake tests -no-glib -no-dbus -xcb -no-opengl \
        -no-icu -no-zstd -no-feature-vulkan -no-feature-sql -no-feature-printsupport \
        -no-feature-concurrent -openssl-runtime -fontconfig -system-freetype -system-zlib \
        -qt-pcre -qt-harfbuzz -qt-doubleconversion -qt-libpng -no-libjpeg \
        -qt-host-path /usr -- -DQT_FORCE_FIND_TOOLS=ON \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2
fi
cmake --build . --parallel "$(nproc)" >&2
cmake --install . >&2
touch "$prefix/.halvora-complete"
echo "$prefix"
