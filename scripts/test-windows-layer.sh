#!/usr/bin/env bash
# Builds the Windows platform layer (src/platform/win/*.cpp, plain Win32 without Qt) with the
# MinGW-w64 cross compiler and runs its checks (tests/windows/win_native_test.cpp) under Wine in a
# fresh, temporary prefix. Exits non-zero when a check fails.
#
# For the user's folder it lays out folders in the prefix whose HalvoraVPN, or the files in it,
# are links to a protected place, and a profile reached through a link. Wine makes no reparse
# points (CreateSymbolicLinkW makes nothing, mklink /J fails): these are Unix symbolic links,
# which Wine follows and GetFinalPathNameByHandle resolves, so they show the final-path check, not
# the reparse-point check. For what the user opens it registers a stand-in browser
# (tests/windows/browser_stub.cpp) as what opens https addresses and folders.
#
# Needs: g++-mingw-w64-x86-64-posix and wine64 (installed here when missing; that needs root).
# Usage: scripts/test-windows-layer.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$SECONDS

# Installs the cross compiler and Wine when missing (apt-get update included when needed).
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix wine64

wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
wineserver_bin="$(command -v wineserver || echo /usr/lib/wine/wineserver64)"
[ -x "$wineserver_bin" ] || wineserver_bin=/usr/lib/wine/wineserver64

work="$(mktemp -d "${TMPDIR:-/tmp}/halvora-win.XXXXXX")"
export WINEPREFIX="$work/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No Mono or Gecko installer prompts; no display is needed for a console program.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
    "$wineserver_bin" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

echo "== cross-compiling win_native and its checks"
exe="$work/win_native_test.exe"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -municode -static \
    -I"$root/src" -o "$exe" \
    "$root/tests/windows/win_native_test.cpp" "$root/src/platform/win/win_native.cpp" \
    "$root/src/platform/win/user_files.cpp" "$root/src/platform/win/shell_open.cpp" \
    -lcrypt32 -ladvapi32 -lshell32 -lole32 -loleaut32 -luuid
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -municode -static \
    -o "$work/browser_stub.exe" "$root/tests/windows/browser_stub.cpp"
echo "   built in $((SECONDS - start)) s"

echo "== creating a Wine prefix in $WINEPREFIX"
mkdir -p "$WINEPREFIX"
timeout 300 "$wine_bin" wineboot -i >/dev/null 2>&1 || true
timeout 120 "$wineserver_bin" -w || true
echo "   prefix ready after $((SECONDS - start)) s"

echo "== the user's folders, with links to a protected place"
links="$WINEPREFIX/drive_c/user-folders"
mkdir -p "$links/protected" "$links/plain/HalvoraVPN" "$links/linked-folder" \
    "$links/linked-file/HalvoraVPN" "$links/moved-profile/HalvoraVPN"
for name in app.log app.log.old session.json known_devices.json; do
    printf 'protected %s' "$name" >"$links/protected/$name"
    ln -s "$links/protected/$name" "$links/linked-file/HalvoraVPN/$name"
done
ln -s "$links/protected" "$links/linked-folder/HalvoraVPN"
ln -s "$links/moved-profile" "$links/profile"

echo "== a stand-in browser and file manager"
cp "$work/browser_stub.exe" "$WINEPREFIX/drive_c/browser_stub.exe"
handler='"C:\browser_stub.exe" "C:\browser-opened.txt" "%1"'
for class in https Folder; do
    timeout 60 "$wine_bin" reg add "HKCR\\$class\\shell\\open\\command" /ve /d "$handler" /f \
        >/dev/null 2>&1
done
# Wine's folders open through DDE to its own file manager first; the command alone then counts.
timeout 60 "$wine_bin" reg delete 'HKCR\Folder\shell\open\ddeexec' /f >/dev/null 2>&1 || true

echo "== running the checks"
win_path="$(timeout 60 "$wine_bin" winepath -w "$exe" 2>/dev/null | tr -d '\r')"
status=0
timeout 300 "$wine_bin" "$exe" "$win_path" 'C:\user-folders' 'C:\browser-opened.txt' |
    tr -d '\r' || status=$?
echo "== finished in $((SECONDS - start)) s"
if [ "$status" -ne 0 ]; then
    echo "FAILED: the Windows layer checks exited with status $status" >&2
    exit "$status"
fi
echo "OK: the Windows layer checks passed"
