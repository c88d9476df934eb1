# shellcheck shell=bash
# Sourced by the scripts that build Qt from Debian's source package (build-qt-tsan.sh,
# build-qt-windows.sh).
#
#   qt_cache_root NAME [--check]
#
# Prints the folder, outside the checkout, that holds the Qt built from the installed
# qt6-base-dev's version: ${XDG_CACHE_HOME:-~/.cache}/halvora/NAME-<version>. On a fresh machine
# it installs the project's packages first so the version is known; with --check it installs
# nothing and fails instead.
qt_cache_root() {
    local name=$1 version
    version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
    if [ -z "$version" ]; then
        [ "${2:-}" = "--check" ] && return 1
        scripts/install-deps.sh >&2
        version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
    fi
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/halvora/$name-$version"
}
#
#   qt_cache_ready PREFIX
#
# Whether a build finished installing into PREFIX (a build cut short leaves no marker).
qt_cache_ready() {
    [ -f "$1/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$1/.halvora-complete" ]
}
#
#   fetch_qt_source DIR
#
# Downloads the source package of the installed qt6-base-dev (the same version, so the host's
# moc, rcc and uic match the headers) into DIR once, adding a deb-src entry for Debian's archive
# when none exists, and unpacks the upstream sources into DIR/src. Later calls do nothing.
fetch_qt_source() {
    local dir=$1 sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    mkdir -p "$dir"
    if ! ls "$dir"/qt6-base_*.orig.tar.xz >/dev/null 2>&1; then
        if ! grep -rqs "^Types:.*deb-src" /etc/apt/sources.list.d/ &&
            ! grep -qs "^deb-src" /etc/apt/sources.list; then
            $sudo tee /etc/apt/sources.list.d/halvora-debian-src.sources >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
        fi
        $sudo apt-get update -qq >&2
        local version
        version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
        (cd "$dir" && apt-get source --download-only -qq "qt6-base=$version" >&2)
    fi
    if [ ! -f "$dir/src/configure" ]; then
        rm -rf "$dir/src"
        mkdir -p "$dir/src"
        tar -xJf "$dir"/qt6-base_*.orig.tar.xz -C "$dir/src" --strip-components=1
    fi
}
