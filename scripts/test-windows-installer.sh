#!/usr/bin/env bash
# The installer's own work under Wine, without Qt for Windows: builds the installer
# (packaging/windows/installer.nsi) around a stand-in program, installs it silently into a fresh
# Wine prefix, and checks what the installer and the uninstaller do beside copying files:
#   - the installer makes the folder Data beside the program,
#   - the uninstaller deletes the start-with-Windows task of every user (one per profile SID, and
#     one the Task Scheduler still keeps for a profile that is gone) and no other task,
#   - takes the kill switch back: with its marker in Data, each profile gets the policy saved in
#     Data (not the one an earlier version left in %APPDATA%); with an earlier version's marker in
#     %APPDATA% alone, each profile gets Windows' default, whatever that folder's saved policy
#     says; our rules go, and so do the earlier version's files,
#   - deletes the machine's settings for the client (HKLM\SOFTWARE\Halvora VPN),
#   - and removes the installation folder with Data.
# Windows builds of the project's simulated schtasks and netsh stand in for the real ones in
# System32.
# The full client under Wine is scripts/test-windows-client.sh (it needs Qt for Windows).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$SECONDS
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix wine64 nsis

export PATH="$PATH:/usr/lib/wine"
work="$(mktemp -d "${TMPDIR:-/tmp}/halvora-wininst.XXXXXX")"
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko prompts; our schtasks.exe and netsh.exe stand in for Wine's own.
export WINEDLLOVERRIDES="mscoree,mshtml=;schtasks.exe,netsh.exe=n"
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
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

echo "== the installer around a stand-in program, and schtasks and netsh built for Windows"
mkdir -p "$work/stage" "$work/include" "$work/sim"
ln -s /usr/include/nlohmann "$work/include/nlohmann"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -static \
    -isystem "$work/include" -o "$work/schtasks.exe" "$root/tools/sim_windows/sim_schtasks.cpp" \
    "$root/tools/sim_windows/sim_common.cpp"
x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror -static \
    -isystem "$work/include" -o "$work/netsh.exe" -DSIM_ROLE='"netsh"' -DSIM_PROGRAM='"netsh"' \
    "$root/tools/sim_windows/sim_windows.cpp" "$root/tools/sim_windows/firewall.cpp" \
    "$root/tools/sim_windows/services.cpp" "$root/tools/sim_windows/sim_common.cpp"
echo "stand-in" >"$work/stage/HalvoraVPN.exe"
printf 'SetOutPath "$INSTDIR"\nFile "%s"\n' "$work/stage/HalvoraVPN.exe" >"$work/files.nsh"
printf 'Delete "$INSTDIR\\HalvoraVPN.exe"\n' >"$work/files.nsh.un"
makensis -V1 -DVERSION=0.0.1 -DSTAGE="$work/stage" -DFILES="$work/files.nsh" \
    -DICON="$root/assets/halvora.ico" -DOUTFILE="$work/HalvoraVPN-Setup.exe" \
    "$root/packaging/windows/installer.nsi"

echo "== a fresh Wine prefix"
mkdir -p "$WINEPREFIX"
timeout 300 wine64 wineboot -i >/dev/null 2>&1 || true
timeout 120 wineserver -w || true
system32=$WINEPREFIX/drive_c/windows/system32
cp "$work/schtasks.exe" "$system32/schtasks.exe"
cp "$work/netsh.exe" "$system32/netsh.exe"
export HALVORA_SIM_DIR
HALVORA_SIM_DIR=$(wine64 winepath -w "$work/sim" 2>/dev/null | tr -d '\r')
# The profile the prefix has (Wine makes one user).
sid=$(wine64 reg query 'HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList' 2>/dev/null |
    tr -d '\r' | sed -n 's/.*\\ProfileList\\\(S-1-5-21-[0-9-]*\)$/\1/p' | head -n 1)
appdata=$(wine64 cmd /c echo %APPDATA% 2>/dev/null | tr -d '\r')
old_dir="$(wine64 winepath -u "$appdata" 2>/dev/null | tr -d '\r')/HalvoraVPN"
echo "   ready after $((SECONDS - start)) s; the user's SID is $sid, APPDATA is $appdata"

installed="$WINEPREFIX/drive_c/Program Files/Halvora VPN"
install() {
    timeout 120 wine64 "$work/HalvoraVPN-Setup.exe" /S
    timeout 120 wineserver -w || true
    check "the program is installed" test -f "$installed/HalvoraVPN.exe"
    check "the installer makes Data beside the program" test -d "$installed/Data"
}
uninstalled() { [ ! -e "$installed" ]; }
uninstall() {
    timeout 120 wine64 "C:\\Program Files\\Halvora VPN\\Uninstall.exe" /S
    timeout 120 wineserver -w || true
    for _ in $(seq 60); do uninstalled && break; sleep 0.5; done
    check "the uninstaller removes the folder, Data with it" uninstalled
}
netsh() { wine64 "$system32/netsh.exe" "$@" >/dev/null 2>&1; }
# The kill switch left on, as by a client that was killed: its rule there and every profile
# blocking.
switch_left_on() {
    check "the kill switch's rule is added" netsh advfirewall firewall add rule \
        name=HalvoraVPN-KillSwitch dir=out action=allow \
        program="C:\\Program Files\\Halvora VPN\\HalvoraVPN.exe"
    check "every profile blocks" netsh advfirewall set allprofiles firewallpolicy \
        blockinbound,blockoutbound
}
# firewall_is DOMAIN PRIVATE PUBLIC: the profiles' policies, and no rule of ours.
firewall_is() {
    python3 - "$work/sim/firewall.json" "$@" <<'PY'
import json, sys
state = json.load(open(sys.argv[1]))
ours = [r for r in state.get("rules", []) if r.get("name") == "HalvoraVPN-KillSwitch"]
want = dict(zip(["domain", "private", "public"], sys.argv[2:]))
sys.exit(0 if not ours and state.get("policies") == want else 1)
PY
}
settings_key='HKLM\SOFTWARE\Halvora VPN'

echo "== installing"
install

echo "== tasks: this user's, one of a profile that is gone, and someone else's"
cat >"$work/task.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">
  <Actions><Exec><Command>"C:\Program Files\Halvora VPN\HalvoraVPN.exe"</Command></Exec></Actions>
</Task>
EOF
task_file=$(wine64 winepath -w "$work/task.xml" 2>/dev/null | tr -d '\r')
gone=HalvoraVPN-S-1-5-21-1111-2222-3333-1001
for name in "HalvoraVPN-$sid" "$gone" Backup; do
    wine64 "$system32/schtasks.exe" /create /tn "$name" /xml "$task_file" /f >/dev/null 2>&1
done
# The Task Scheduler keeps every task as a file of that name in System32\Tasks. Wine makes that
# folder as "tasks"; a second one of another case beside it would leave which one Windows paths
# reach to chance.
tasks_dir=$(find "$system32" -maxdepth 1 -iname tasks -type d | head -n 1)
tasks_dir=${tasks_dir:-$system32/Tasks}
mkdir -p "$tasks_dir"
cp "$work/task.xml" "$tasks_dir/$gone"
check "three tasks registered" test "$(ls "$work/sim/tasks" | wc -l)" -eq 3

echo "== the kill switch left on, its state in Data; an earlier version's files in %APPDATA%"
switch_left_on
: >"$installed/Data/killswitch_enabled"
printf 'domain=blockinbound,allowoutbound\r\nprivate=allowinbound,allowoutbound\r\npublic=blockinboundalways,allowoutbound\r\n' \
    >"$installed/Data/killswitch_policy"
mkdir -p "$old_dir"
: >"$old_dir/killswitch_enabled"
printf 'domain=allowinbound,allowoutbound\r\nprivate=allowinbound,allowoutbound\r\npublic=allowinbound,allowoutbound\r\n' \
    >"$old_dir/killswitch_policy"
echo "== a staging service given to this install"
check "a setting is written under $settings_key" \
    bash -c "wine64 reg add '$settings_key' /v HALVORA_WEB_BASE /t REG_SZ \
        /d https://staging.halvora.test /f >/dev/null 2>&1"

echo "== uninstalling"
uninstall
check "the uninstaller sets each profile's policy saved in Data back and removes our rule" \
    firewall_is blockinbound,allowoutbound allowinbound,allowoutbound blockinboundalways,allowoutbound
check "the uninstaller deletes the earlier version's marker and saved policy" \
    test ! -e "$old_dir/killswitch_enabled" -a ! -e "$old_dir/killswitch_policy"
check "the uninstaller deletes $settings_key" \
    bash -c "! wine64 reg query '$settings_key' >/dev/null 2>&1"
check "the uninstaller deletes this user's task" test ! -e "$work/sim/tasks/HalvoraVPN-$sid.xml"
check "the uninstaller deletes the task of a profile that is gone" \
    test ! -e "$work/sim/tasks/$gone.xml"
check "the uninstaller leaves other tasks alone" test -e "$work/sim/tasks/Backup.xml"
check "every deletion went through schtasks /delete /tn NAME /f" \
    grep -qF "[\"schtasks\",\"/delete\",\"/tn\",\"HalvoraVPN-$sid\",\"/f\"]" "$work/sim/journal.jsonl"

echo "== an earlier version's marker in %APPDATA% alone, its saved policy opening every profile"
install
check "every profile blocks" netsh advfirewall set allprofiles firewallpolicy \
    blockinbound,blockoutbound
: >"$old_dir/killswitch_enabled"
printf 'domain=allowinbound,allowoutbound\r\nprivate=allowinbound,allowoutbound\r\npublic=allowinbound,allowoutbound\r\n' \
    >"$old_dir/killswitch_policy"
uninstall
check "that marker still means on: every profile gets Windows' default, not that saved policy" \
    firewall_is blockinbound,allowoutbound blockinbound,allowoutbound blockinbound,allowoutbound
check "the uninstaller deletes the earlier version's marker and saved policy" \
    test ! -e "$old_dir/killswitch_enabled" -a ! -e "$old_dir/killswitch_policy"

echo "== finished in $((SECONDS - start)) s"
if [ "$failures" -ne 0 ]; then
    echo "FAILED: $failures check(s) of the installer failed" >&2
    exit 1
fi
echo "OK: the installer's checks passed"
