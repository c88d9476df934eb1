#!/usr/bin/env bash
# Makes the Windows installer, dist/HalvoraVPN-Setup-<version>.exe, in one command:
#   1. builds Qt for Windows once per machine, or reuses it (scripts/build-qt-windows.sh: about an
#      hour of two cores the first time),
#   2. cross-builds HalvoraVPN.exe with MinGW-w64 into build-win/ (a GUI program with its icon,
#      version record and manifest),
#   3. gathers the DLLs and Qt plugins it loads, and nothing else, beside it in build-win/stage/,
#   4. builds the installer with NSIS (packaging/windows/installer.nsi),
#   5. lists its SHA-256 in dist/SHA256SUMS (as sha256sum -c reads it).
# Given a certificate (HALVORA_SIGN_PFX, HALVORA_SIGN_PASSWORD_FILE, HALVORA_SIGN_CA_FILE and
# optionally HALVORA_SIGN_TIMESTAMP_URL with HALVORA_SIGN_TSA_CA_FILE; scripts/lib/release.sh),
# every program file the installer carries (HalvoraVPN.exe, the Qt DLLs and plugins, the MinGW
# runtime), the uninstaller and the installer are signed (Authenticode) and each signature is
# verified at once; one that does not verify fails the build. Without a certificate the build
# says it is unsigned and goes on.
# Two unsigned builds of one commit are the same bytes (scripts/check-reproducible.sh compares
# them): no build paths, no build times.
# BUILD_TESTS=1 also builds the Qt Test programs that cover Windows-only behaviour into
# build-win/tests/ (scripts/test-windows-client.sh runs them under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${WIN_BUILD_DIR:-$repo/build-win}
# shellcheck source=lib/release.sh
. scripts/lib/release.sh

deps=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis)
if release_signing; then
    deps+=(osslsigncode openssl)
fi
scripts/install-deps.sh "${deps[@]}"
nsis_sign=()
if release_signing; then
    # A certificate that cannot be used is said now, not after the build.
    release_check_signing
    nsis_sign=(-DSIGN="$repo/scripts/sign-file.sh")
else
    echo "== unsigned build: HALVORA_SIGN_PFX is not set (docs/windows.md says how to sign)"
fi

# Every time written into the outputs is the commit's: the linker and strip write
# SOURCE_DATE_EPOCH into the PE headers they make (otherwise the current time; strip rewrites
# every header, the Qt DLLs' too).
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || true)
fi
if [ -n "$SOURCE_DATE_EPOCH" ]; then
    export SOURCE_DATE_EPOCH
else
    unset SOURCE_DATE_EPOCH
    echo "== not a git checkout and no SOURCE_DATE_EPOCH: the headers get this build's time"
fi
qt=$(scripts/build-qt-windows.sh)
version=$(sed -n 's/^project(halvora-vpn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# nlohmann/json is header-only: the cross build sees that folder alone, not the host's /usr/include.
mkdir -p "$build/deps/include"
ln -sfn /usr/include/nlohmann "$build/deps/include/nlohmann"

echo "== cross-building HalvoraVPN.exe $version against $qt"
# No folder of this machine goes into the program (__FILE__ in assertions and log lines): the
# checkout, the build folder and Qt's cache get fixed names. The project is C++ alone (CMake warns
# about C flags nothing reads). The linker writes no time stamp.
prefix_map="-ffile-prefix-map=$repo=. -ffile-prefix-map=$qt=qt"
case $build/ in
"$repo"/*) ;;
*) prefix_map+=" -ffile-prefix-map=$build=build-win" ;;
esac
# Qt's toolchain file finds Qt for Windows and chain-loads ours for the compilers.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="$prefix_map" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,--no-insert-timestamp" \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DHALVORA_NLOHMANN_INCLUDE_DIR="$build/deps/include" -DHALVORA_WERROR=ON \
    -DHALVORA_BUILD_TESTS="$([ "${BUILD_TESTS:-0}" = 1 ] && echo ON || echo OFF)" >/dev/null
cmake --build "$build" --parallel "$(nproc)"

stage=$build/stage
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >/dev/null

# The plugins Qt loads at run time (they are in no import table): the Windows platform, its
# native widget style and TLS through Windows (schannel).
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll; do
    mkdir -p "$stage/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin" "$stage/$plugin"
done

# Every DLL that the program and those plugins import, directly or through another DLL, that is
# neither Windows' own nor already there: Qt's from its bin/, the MinGW runtime from the
# toolchain.
search=("$qt/bin" /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib)
imports() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=("$stage/HalvoraVPN.exe" "$stage"/platforms/*.dll "$stage"/styles/*.dll "$stage"/tls/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        [ -e "$stage/$dll" ] && continue
        for dir in "${search[@]}"; do
            if [ -f "$dir/$dll" ]; then
                cp "$dir/$dll" "$stage/$dll"
                queue+=("$stage/$dll")
                break
            fi
        done
    done < <(imports "$file")
done
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll
# Everything loaded into the elevated client is signed: application-control policies and Smart
# App Control judge every DLL by its own signature, not by the program's.
if release_signing; then
    release_sign_tree "$stage"
fi

# The installer's file list, and the uninstaller's, from what was staged.
files=$build/files.nsh
: >"$files"
: >"$files.un"
(cd "$stage" && find . -type f | LC_ALL=C sort) | while read -r f; do
    rel=${f#./}
    win=${rel//\//\\}
    sub=$(dirname "$rel")
    [ "$sub" = . ] && sub="" || sub="\\${sub//\//\\}"
    echo "SetOutPath \"\$INSTDIR$sub\"" >>"$files"
    echo "File \"$stage/$rel\"" >>"$files"
    echo "Delete \"\$INSTDIR\\$win\"" >>"$files.un"
done
# shellcheck disable=SC2016 # NSIS's own variable
echo 'SetOutPath "$INSTDIR"' >>"$files"
(cd "$stage" && find . -mindepth 1 -type d | LC_ALL=C sort -r) | while read -r dir; do
    win=${dir#./}
    echo "RMDir \"\$INSTDIR\\${win//\//\\}\"" >>"$files.un"
done

mkdir -p dist
out=$repo/dist/HalvoraVPN-Setup-$version.exe
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DFILES="$files" \
    -DICON="$repo/assets/halvora.ico" -DOUTFILE="$out" "${nsis_sign[@]}" \
    packaging/windows/installer.nsi
release_checksums "$repo/dist" "$(basename "$out")"
echo "Installer: $out ($(du -h "$out" | cut -f1))"
echo "Checksum:  $repo/dist/SHA256SUMS"
