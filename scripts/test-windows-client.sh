#!/usr/bin/env bash
# The installed Windows client under Wine: makes the installer (scripts/package-windows.sh),
# installs it silently into a fresh Wine prefix under Xvfb, puts Windows builds of the project's
# simulated wireguard.exe (at WireGuard's standard path), sc, netsh and schtasks (in System32) in
# place, and drives the client against the project's fake service on 127.0.0.1:
#   - the installer makes the folder Data beside the program,
#   - the service origin comes from HKLM\SOFTWARE\Halvora VPN; the same names in the client's
#     environment point nowhere and are ignored,
#   - a stored session is restored and the account is fetched with its token,
#   - Connect (tray menu) provisions and installs: HalvoraVPN.conf in the installation's Data
#     folder with CR LF and the DNS line, the tunnel service running,
#   - session.json holds the token protected with DPAPI, never in clear,
#   - app.log has CR LF lines and a banner naming Windows,
#   - Start with Windows (tray menu) registers this user's log-on task (its XML: this user, the
#     highest run level, the installed program, on battery, no time limit), and off deletes it,
#   - Quit (tray menu) removes the tunnel and its configuration file and ends the process,
#   - the uninstaller removes the files, Data, the start-with-Windows task, the settings in HKLM
#     and the kill switch's firewall changes (its state read from Data), and leaves the user's
#     folder %APPDATA%\HalvoraVPN as it was (an earlier version's files there read only).
# Then runs the Windows builds of the Qt Test programs that cover Windows-only behaviour.
#
# Needs the cached Qt for Windows (scripts/build-qt-windows.sh); without it, says so and exits 0.
# Everything stays on this machine: the fake service listens on 127.0.0.1 only.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
start=$SECONDS

if ! qt=$(scripts/build-qt-windows.sh --check); then
    echo "SKIPPED: the Windows client test needs Qt for Windows, not built on this machine yet" \
        "(scripts/build-qt-windows.sh builds it once, about 25 minutes)."
    exit 0
fi

scripts/install-deps.sh g++-mingw-w64-x86-64-posix wine64 nsis xvfb xdotool curl python3
BUILD_TESTS=1 scripts/package-windows.sh
version=$(sed -n 's/^project(halvora-vpn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$repo/dist/HalvoraVPN-Setup-$version.exe
[ -x build/tools/bin/halvora-fake-service ] && [ -x build/tools/bin/sc ] || scripts/build.sh

export PATH="$PATH:/usr/lib/wine"
work=$(mktemp -d "${TMPDIR:-/tmp}/halvora-winclient.XXXXXX")
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko prompts; our sc.exe, netsh.exe and schtasks.exe stand in for Wine's own.
export WINEDLLOVERRIDES="mscoree,mshtml=;sc.exe,netsh.exe,schtasks.exe=n"
pids=()
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ "${KEEP_WORK:-0}" = 1 ] && echo "work left in $work" || rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() { # check "what" command...
    local what=$1
    shift
    if "$@"; then
        echo "PASS  $what"
    else
        echo "FAIL  $what"
        failures=$((failures + 1))
    fi
}
wait_for() { # wait_for SECONDS command...: true once the command succeeds
    local limit=$((SECONDS + $1))
    shift
    until "$@"; do
        [ $SECONDS -ge $limit ] && return 1
        sleep 0.5
    done
}
wine_path() { wine64 winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# Wine offers every font fontconfig lists. Its GDI gives no outline metrics for a colour-bitmap
# font such as Noto Color Emoji, and Qt's GDI font engine reads them unchecked and crashes; Windows
# has no such font. The prefix sees the DejaVu fonts alone.
cat >"$work/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$work/fontconfig-cache</cachedir>
</fontconfig>
EOF
export FONTCONFIG_FILE=$work/fonts.conf

echo "== a display and a fresh Wine prefix"
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
wait_for 10 test -s "$work/display"
export DISPLAY=:$(head -n 1 "$work/display")
mkdir -p "$WINEPREFIX"
timeout 300 wine64 wineboot -i >/dev/null 2>&1 || true
timeout 120 wineserver -w || true
appdata=$(wine64 cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
appdata_unix=$(wine64 winepath -u "$appdata" 2>/dev/null | tr -d '\r')
system32=$WINEPREFIX/drive_c/windows/system32
echo "   ready after $((SECONDS - start)) s; APPDATA is $appdata"

echo "== the simulated Windows tools and the test helper, built for Windows"
mkdir -p "$work/win/include"
ln -sfn /usr/include/nlohmann "$work/win/include/nlohmann"
winbuild() { # winbuild OUT SOURCES... [flags]
    local out=$1
    shift
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -static \
        -isystem "$work/win/include" -I"$repo/src" -o "$out" "$@"
}
for role in wireguard sc netsh; do
    program=$role
    [ $role = wireguard ] && program=wireguard.exe
    winbuild "$work/win/$role.exe" tools/sim_windows/sim_windows.cpp tools/sim_windows/firewall.cpp \
        tools/sim_windows/services.cpp tools/sim_windows/sim_common.cpp src/tunnel/wg_text.cpp \
        -DSIM_ROLE="\"$role\"" -DSIM_PROGRAM="\"$program\""
done
winbuild "$work/win/schtasks.exe" tools/sim_windows/sim_schtasks.cpp tools/sim_windows/sim_common.cpp
winbuild "$work/win/wine_helper.exe" tests/windows/wine_helper.cpp \
    src/platform/win/win_native.cpp -lcrypt32 -ladvapi32 -lshell32 -lole32 -luuid
mkdir -p "$WINEPREFIX/drive_c/Program Files/WireGuard"
cp "$work/win/wireguard.exe" "$WINEPREFIX/drive_c/Program Files/WireGuard/wireguard.exe"
cp "$work/win/sc.exe" "$system32/sc.exe"
cp "$work/win/netsh.exe" "$system32/netsh.exe"
cp "$work/win/schtasks.exe" "$system32/schtasks.exe"
mkdir -p "$work/sim"
export HALVORA_SIM_DIR
HALVORA_SIM_DIR=$(wine_path "$work/sim")
helper() { wine64 "$work/win/wine_helper.exe" "$@" 2>/dev/null | tr -d '\r'; }

echo "== installing $(basename "$setup") silently"
timeout 120 wine64 "$setup" /S
timeout 120 wineserver -w || true # until the installer and everything it started have ended
installed="$WINEPREFIX/drive_c/Program Files/Halvora VPN"
check "the client is installed under Program Files\\Halvora VPN" \
    test -f "$installed/HalvoraVPN.exe" -a -f "$installed/assets/icon_on.png" \
    -a -f "$installed/platforms/qwindows.dll" -a -f "$installed/Uninstall.exe"
check "the installer makes Data beside the program" test -d "$installed/Data"
check "a Start-menu shortcut" \
    test -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Halvora VPN.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoraVPN'
check "an entry in the list of programs" wait_for 10 \
    bash -c "wine64 reg query '$uninstall_key' /v UninstallString 2>/dev/null | grep -q 'Uninstall.exe'"

echo "== the fake service on 127.0.0.1, its authority trusted by the prefix"
journal=$work/service/journal.jsonl
mkdir -p "$work/service"
build/tools/bin/halvora-fake-service --state-dir "$work/service" --journal "$journal" \
    >"$work/service/out.log" 2>&1 &
pids+=($!)
wait_for 10 grep -q '^Listening on ' "$work/service/out.log"
base=$(sed -n 's/^Listening on //p' "$work/service/out.log")
case "$base" in https://127.*) ;; *) echo "the fake service did not start" >&2; exit 1 ;; esac
ca=$work/service/ca.pem
check "the fake service's authority is added to the prefix's root store" \
    helper add-root "$(wine_path "$ca")"
api() { # api METHOD ENDPOINT [BODY] [TOKEN]
    curl -sS --cacert "$ca" -X "$1" -H 'Content-Type: application/json' \
        ${4:+-H "Authorization: Bearer $4"} ${3:+--data "$3"} "$base/api/app/$2"
}
json() { python3 -c "import json,sys; d=json.load(sys.stdin); print($1)"; }
token=$(api POST login '{"email": "demo@halvora.test", "password": "demo-password-1"}' | json 'd["token"]')
server=$(api GET servers "" "$token" | json 'd["servers"][0]["id"]')

echo "== a stored session, its token protected for this user"
mkdir -p "$appdata_unix/HalvoraVPN"
blob=$(helper protect "$token")
printf '{"email": "demo@halvora.test", "tier": "premium", "user_id": 1, "server_id": %s, "server_name": "Stored", "token_protected": "%s"}' \
    "$server" "$blob" >"$appdata_unix/HalvoraVPN/session.json"

echo "== starting the installed client, its service origin set where only administrators write"
# The elevated client reads its overrides from HKLM\SOFTWARE\Halvora VPN. The same names in its
# environment, which any program of the user can set, point nowhere and must be ignored.
settings_key='HKLM\SOFTWARE\Halvora VPN'
wine64 reg add "$settings_key" /v HALVORA_WEB_BASE /t REG_SZ /d "$base" /f >/dev/null 2>&1
wine64 reg add "$settings_key" /v HALVORA_CA_CERTS /t REG_SZ /d "$(wine_path "$ca")" /f \
    >/dev/null 2>&1
HALVORA_WEB_BASE=https://127.0.0.1:9 HALVORA_CA_CERTS='C:\nowhere.pem' \
    wine64 "C:\\Program Files\\Halvora VPN\\HalvoraVPN.exe" >"$work/client.log" 2>&1 &
client=$!
pids+=($client)
account_fetched() { grep -q "\"endpoint\":\"account\".*\"authorization\":\"Bearer $token\"" "$journal" 2>/dev/null; }
check "the stored session is restored and the account fetched with its token, from the origin in HKLM" \
    wait_for 60 account_fetched
window() { xdotool search --name '^Halvora VPN$' 2>/dev/null | head -n 1; }
check "the main window is shown" wait_for 30 test -n "$(window)"

# The tray menu: Open, Connect, Disconnect, Change Server…, Kill Switch, Start with Windows, Quit;
# the keys walk it from the top. Wine shows tray icons in its own small window; a right click there
# opens the client's menu.
# The client's menu is a second window named like the main one; the first right click on a new
# icon can go to its tooltip instead, so the click is repeated until the menu is there.
menus=0
tray_menu() { # tray_menu KEYS...
    local tray before
    tray=$(xdotool search --name '^Wine System Tray$' 2>/dev/null | head -n 1)
    [ -n "$tray" ] || return 1
    before=$(xdotool search --onlyvisible --name '^Halvora VPN$' 2>/dev/null | wc -l)
    for _ in 1 2 3 4 5; do
        xdotool mousemove --window "$tray" 10 10 click 3
        if wait_for 3 test "$(xdotool search --onlyvisible --name '^Halvora VPN$' 2>/dev/null | wc -l)" -gt "$before"; then
            sleep 0.5
            xdotool key --delay 150 "$@"
            sleep 0.3
            menus=$((menus + 1))
            import -window root "$work/menu-$menus.png" 2>/dev/null || true # for a failed run
            return 0
        fi
    done
    return 1
}
conf=$installed/Data/HalvoraVPN.conf
# The tunnel's state as of now, read by this machine's build of the simulated sc: a service's file
# holds the state it entered and when, and the reader works out the rest.
# What sc query prints; like the real sc, it exits non-zero (1060) for a service that is not there.
tunnel_query() { HALVORA_SIM_DIR=$work/sim "$repo/build/tools/bin/sc" query 'WireGuardTunnel$HalvoraVPN' || true; }
tunnel_running() { grep -q RUNNING <<<"$(tunnel_query)"; }
tunnel_gone() { grep -q 'FAILED 1060' <<<"$(tunnel_query)"; }
echo "== Connect from the tray menu"
wait_for 20 xdotool search --name '^Wine System Tray$' >/dev/null
check "the tray menu opens for Connect" tray_menu Down Down Return
check "connect installs the tunnel service" wait_for 60 tunnel_running
check "provision was called with the token" \
    grep -q "\"endpoint\":\"provision\".*\"authorization\":\"Bearer $token\"" "$journal"
check "HalvoraVPN.conf is in the installation's Data folder" test -f "$conf"
check "and not in %APPDATA%\\HalvoraVPN" test ! -e "$appdata_unix/HalvoraVPN/HalvoraVPN.conf"
check "HalvoraVPN.conf has CR LF line ends only" \
    python3 -c "import sys; b=open(sys.argv[1],'rb').read(); sys.exit(not (b and b.count(b'\n') == b.count(b'\r\n')))" "$conf"
check "HalvoraVPN.conf has the DNS line" grep -q $'^DNS = .*\r$' "$conf"

echo "== the stored session"
session=$appdata_unix/HalvoraVPN/session.json
check "session.json does not hold the token in clear" bash -c "! grep -qF '$token' '$session'"
stored_blob=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get("token_protected",""))' "$session")
check "session.json holds the token protected with DPAPI" \
    test "$(helper unprotect "$stored_blob")" = "$token"

echo "== the log"
log=$appdata_unix/HalvoraVPN/app.log
check "app.log has CR LF line ends only" \
    python3 -c "import sys; b=open(sys.argv[1],'rb').read(); sys.exit(not (b and b.count(b'\n') == b.count(b'\r\n')))" "$log"
check "the log's banner names Windows" grep -q 'Windows [0-9]' "$log"

echo "== Start with Windows from the tray menu"
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
run_value() { wine64 reg query "$run_key" /v HalvoraVPN 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'; }
sid=$(wine64 reg query 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList' 2>/dev/null |
    tr -d '\r' | sed -n 's/.*\\ProfileList\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
task=$work/sim/tasks/HalvoraVPN-$sid.xml
task_has() { grep -qF -- "$1" "$task" 2>/dev/null; }
check "the tray menu opens for Start with Windows" tray_menu Down Down Down Down Down Down Return
check "Start with Windows registers this user's log-on task" wait_for 20 test -f "$task"
check "the task starts at this user's log-on" python3 -c "import re, sys
t = open(sys.argv[1]).read()
sys.exit(not re.search(r'<LogonTrigger>\s*<Enabled>true</Enabled>\s*<UserId>' + re.escape(sys.argv[2]) + '</UserId>', t))" "$task" "$sid"
check "the task runs as this user with the highest run level" \
    bash -c "grep -qF '<UserId>$sid</UserId>' '$task' && grep -qF '<LogonType>InteractiveToken</LogonType>' '$task' && grep -qF '<RunLevel>HighestAvailable</RunLevel>' '$task'"
check "the task starts the installed program" \
    task_has '<Command>"C:\Program Files\Halvora VPN\HalvoraVPN.exe"</Command>'
check "the task runs on battery, without a time limit, once, at normal priority" \
    bash -c "grep -qF '<StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>' '$task' && grep -qF '<ExecutionTimeLimit>PT0S</ExecutionTimeLimit>' '$task' && grep -qF '<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>' '$task' && grep -qF '<Priority>5</Priority>' '$task'"
check "no Run value is written" test -z "$(run_value)"
check "the tray menu opens to turn Start with Windows off" \
    tray_menu Down Down Down Down Down Down Return
check "off deletes the task" wait_for 20 test ! -e "$task"
check "the tray menu opens to turn Start with Windows on again" \
    tray_menu Down Down Down Down Down Down Return
check "on again registers the task again" wait_for 20 test -f "$task"

echo "== Quit from the tray menu"
check "the tray menu opens for Quit" tray_menu Down Down Down Down Down Down Down Return
client_ended() { ! kill -0 "$client" 2>/dev/null; }
check "the client ends" wait_for 30 client_ended
check "Quit removes the tunnel service" wait_for 30 tunnel_gone
check "and its configuration file" test ! -e "$conf"

echo "== uninstalling, with the kill switch left on as by a client that was killed"
# The marker and the saved policies live in Data, the machine's; an earlier version's leftovers
# in %APPDATA% are never read, nor deleted by path: that folder is the user's, where a link would
# send an elevated delete elsewhere (the client deletes them at its next start).
wine64 "$system32/netsh.exe" advfirewall firewall add rule name=HalvoraVPN-KillSwitch dir=out \
    action=allow program="C:\\Program Files\\Halvora VPN\\HalvoraVPN.exe" >/dev/null 2>&1 || true
wine64 "$system32/netsh.exe" advfirewall set allprofiles firewallpolicy \
    blockinbound,blockoutbound >/dev/null 2>&1 || true
: >"$installed/Data/killswitch_enabled"
# The policy each profile had before the switch went on, as the client saved it (CR LF).
printf 'domain=blockinbound,allowoutbound\r\nprivate=allowinbound,allowoutbound\r\npublic=blockinbound,allowoutbound\r\n' \
    >"$installed/Data/killswitch_policy"
: >"$appdata_unix/HalvoraVPN/killswitch_enabled"
printf 'domain=allowinbound,allowoutbound\r\n' >"$appdata_unix/HalvoraVPN/killswitch_policy"
timeout 120 wine64 "C:\\Program Files\\Halvora VPN\\Uninstall.exe" /S
check "the uninstaller removes the program" wait_for 30 test ! -e "$installed/HalvoraVPN.exe"
check "the uninstaller removes the Run value" test -z "$(run_value)"
check "the uninstaller removes Data" test ! -e "$installed/Data"
check "the uninstaller deletes the start-with-Windows task" test ! -e "$task"
check "the uninstaller removes the entry in the list of programs" \
    bash -c "! wine64 reg query '$uninstall_key' >/dev/null 2>&1"
firewall_open() {
    python3 - "$work/sim/firewall.json" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
policies = state.get("policies", {})
rules = [r for r in state.get("rules", []) if r.get("name") == "HalvoraVPN-KillSwitch"]
sys.exit(0 if not rules and policies == {"domain": "blockinbound,allowoutbound",
                                         "private": "allowinbound,allowoutbound",
                                         "public": "blockinbound,allowoutbound"} else 1)
PY
}
check "the uninstaller sets each profile's saved policy back and removes our rules" firewall_open
check "the uninstaller leaves an earlier version's marker and saved policy in the user's folder" \
    test -e "$appdata_unix/HalvoraVPN/killswitch_enabled" -a \
    "$(cat "$appdata_unix/HalvoraVPN/killswitch_policy")" = "$(printf 'domain=allowinbound,allowoutbound\r\n')"
check "the uninstaller removes the client's settings in HKLM" \
    bash -c "! wine64 reg query '$settings_key' >/dev/null 2>&1"

echo "== the Windows build's Qt Test program"
tests_dir=$work/wintests
mkdir -p "$tests_dir" "$work/sim-tests"
cp build-win/stage/*.dll "$qt/bin/Qt6Test.dll" build-win/tests/windows/test_windows_client.exe \
    "$tests_dir/"
# Qt Test writes its report to a file: under Wine a console program's standard output reaches
# no pipe.
windows_tests() {
    HALVORA_SIM_DIR=$(wine_path "$work/sim-tests") timeout 300 wine64 \
        "$tests_dir/test_windows_client.exe" -o "$(wine_path "$work/wintests.txt"),txt" || true
    tr -d '\r' <"$work/wintests.txt" | grep -E '^(FAIL|Totals)' -A 3 || true
    tr -d '\r' <"$work/wintests.txt" | grep -q '^Totals: [0-9]* passed, 0 failed'
}
check "test_windows_client passes under Wine" windows_tests

echo "== finished in $((SECONDS - start)) s"
if [ "$failures" -ne 0 ]; then
    echo "FAILED: $failures check(s) of the Windows client failed (client output: $work/client.log)" >&2
    KEEP_WORK=1
    exit 1
fi
echo "OK: the Windows client passed under Wine"
