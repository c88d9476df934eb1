#!/usr/bin/env bash
# The installer's own work under Wine, without Qt for Windows: builds the installer
# (packaging/windows/installer.nsi) around a stand-in program, installs it silently into a fresh
# Wine prefix, and checks what the installer and the uninstaller do beside copying files:
#   - the stand-in, a real Windows program, comes out the same bytes from two folders (no build
#     folder in it, the commit's time in its header), and so does the installer from two copies
#     of the same files,
#   - signed as scripts/package-windows.sh signs a release, with a certificate and authority made
#     for this run (the password read from its file, on no command line; a failed signing, or a
#     signature that does not verify against the given root, fails the build): every program file
#     staged (the program, the MinGW runtime DLLs, a plugin DLL in a folder of its own) is signed
#     and verified as it is signed, and after the install every PE file in the installation
#     folder (found by its header), the uninstaller among them, and the installer verify against
#     that authority; one byte changed inside a section makes the verification fail; the
#     installed program's signature fits the stand-in built in the other folder; SHA256SUMS is in
#     the form sha256sum -c reads,
#   - the installer installs into Program Files\Halvora VPN whatever /D= or an earlier install's
#     InstallLocation says, and makes the folder Data beside the program,
#   - the uninstaller deletes the start-with-Windows task of every user (one per profile SID, and
#     one the Task Scheduler still keeps for a profile that is gone) and no other task,
#   - takes the kill switch back: with its marker in Data, each profile gets the policy saved in
#     Data (not the one an earlier version left in %APPDATA%); with an earlier version's marker in
#     %APPDATA% alone, each profile gets Windows' default, whatever that folder's saved policy
#     says; our rules go,
#   - neither the installer nor the uninstaller deletes anything in %APPDATA%\HalvoraVPN (the
#     user's folder, where a link would send an elevated delete elsewhere),
#   - deletes the machine's settings for the client (HKLM\SOFTWARE\Halvora VPN),
#   - and removes the installation folder with Data.
# Windows builds of the project's simulated schtasks and netsh stand in for the real ones in
# System32.
# The full client under Wine is scripts/test-windows-client.sh (it needs Qt for Windows).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
start=$SECONDS
"$root/scripts/install-deps.sh" g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 nsis \
    osslsigncode openssl
# shellcheck source=lib/release.sh
. "$root/scripts/lib/release.sh"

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
    -isystem "$work/include" -I"$root/src" -o "$work/netsh.exe" -DSIM_ROLE='"netsh"' \
    -DSIM_PROGRAM='"netsh"' "$root/tools/sim_windows/sim_windows.cpp" \
    "$root/tools/sim_windows/firewall.cpp" "$root/tools/sim_windows/services.cpp" \
    "$root/tools/sim_windows/sim_common.cpp" "$root/src/tunnel/wg_text.cpp"

echo "== the stand-in program, built as the release is, in two folders"
# The release's time, as scripts/package-windows.sh takes it.
SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH
# standin DIR: DIR/HalvoraVPN.exe, compiled, linked and stripped with the release's options. It
# prints its source file's name, as the client's assertions and log lines hold it: a build folder
# left in a program would show here.
standin() {
    mkdir -p "$1"
    cat >"$1/standin.cpp" <<'SOURCE'
#include <cstdio>
int main() { std::printf("Halvora VPN stand-in, built from %s\n", __FILE__); }
SOURCE
    x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static \
        -ffile-prefix-map="$1"=. -Wl,--no-insert-timestamp -o "$1/HalvoraVPN.exe" "$1/standin.cpp"
    x86_64-w64-mingw32-strip --strip-unneeded "$1/HalvoraVPN.exe"
}
standin "$work/one"
standin "$work/elsewhere/two"
pe_time() { # the time stamp in a program's PE header
    python3 -c 'import struct, sys
d = open(sys.argv[1], "rb").read()
print(struct.unpack_from("<I", d, struct.unpack_from("<I", d, 0x3c)[0] + 8)[0])' "$1"
}
check "the stand-in built in two folders is the same bytes" \
    cmp "$work/one/HalvoraVPN.exe" "$work/elsewhere/two/HalvoraVPN.exe"
check "no build folder in it" bash -c "! grep -aqF '$work' '$work/one/HalvoraVPN.exe'"
check "its header's time is the commit's ($SOURCE_DATE_EPOCH), not the build's" \
    test "$(pe_time "$work/one/HalvoraVPN.exe")" = "$SOURCE_DATE_EPOCH"

echo "== the installer of the same files twice, their file times apart"
# shellcheck disable=SC2016 # $INSTDIR is NSIS's own variable
installer() { # installer STAGE OUT [makensis option...]: the installer of every file in STAGE
    local stage=$1 out=$2 rel sub
    shift 2
    : >"$stage.nsh"
    : >"$stage.nsh.un"
    while IFS= read -r rel; do
        sub=$(dirname "$rel")
        [ "$sub" = . ] && sub="" || sub="\\${sub//\//\\}"
        printf 'SetOutPath "$INSTDIR%s"\nFile "%s"\n' "$sub" "$stage/$rel" >>"$stage.nsh"
        printf 'Delete "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$stage.nsh.un"
    done < <(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    printf 'SetOutPath "$INSTDIR"\n' >>"$stage.nsh"
    while IFS= read -r sub; do
        printf 'RMDir "$INSTDIR\\%s"\n' "${sub//\//\\}" >>"$stage.nsh.un"
    done < <(cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r)
    makensis -V1 -DVERSION=0.0.1 -DSTAGE="$stage" -DFILES="$stage.nsh" "$@" \
        -DICON="$root/assets/halvora.ico" -DOUTFILE="$out" "$root/packaging/windows/installer.nsi"
}
mkdir -p "$work/stage-one" "$work/stage-two"
cp "$work/one/HalvoraVPN.exe" "$work/stage-one/"
cp "$work/elsewhere/two/HalvoraVPN.exe" "$work/stage-two/"
touch -d @1000000000 "$work/stage-two/HalvoraVPN.exe"
installer "$work/stage-one" "$work/unsigned-one.exe"
installer "$work/stage-two" "$work/unsigned-two.exe"
check "the two installers are the same bytes" cmp "$work/unsigned-one.exe" "$work/unsigned-two.exe"

echo "== signed with a code-signing certificate and an authority made for this run"
pki=$work/pki
mkdir -p "$pki"
(
    umask 077
    cd "$pki"
    cat >x509.cnf <<'CONF'
[authority]
basicConstraints = critical, CA:true
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CONF
    for ca in ca other-ca; do
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$ca.key" -out "$ca.pem" -days 2 \
            -subj "/CN=Halvora VPN test authority $ca" -config x509.cnf -extensions authority \
            2>/dev/null
    done
    openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/CN=Halvora VPN test signer" 2>/dev/null
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile x509.cnf -extensions signer -out signer.pem 2>/dev/null
    head -c 24 /dev/urandom | base64 >password
    openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem \
        -passout file:password -out signer.pfx
)
export HALVORA_SIGN_PFX=$pki/signer.pfx HALVORA_SIGN_PASSWORD_FILE=$pki/password
export HALVORA_SIGN_CA_FILE=$pki/ca.pem
unset HALVORA_SIGN_TIMESTAMP_URL HALVORA_SIGN_TSA_CA_FILE
check "the certificate, its password file and its root are usable" release_check_signing
no_root_refused() {
    ! (unset HALVORA_SIGN_CA_FILE && release_check_signing 2>/dev/null)
}
check "a certificate without the root to verify its signatures with is refused" no_root_refused
no_tsa_root_refused() {
    ! HALVORA_SIGN_TIMESTAMP_URL=http://127.0.0.1:9/ release_check_signing 2>/dev/null
}
check "a time-stamp server without its authority's root is refused" no_tsa_root_refused
cp "$pki/password" "$work/open-password"
chmod 644 "$work/open-password"
open_password_refused() {
    ! HALVORA_SIGN_PASSWORD_FILE=$work/open-password release_check_signing 2>/dev/null
}
check "a password file that others can read is refused" open_password_refused
echo "not the password" >"$work/wrong-password"
chmod 600 "$work/wrong-password"
failed_signing_fails() {
    ! HALVORA_SIGN_PASSWORD_FILE=$work/wrong-password installer "$work/stage-one" \
        "$work/wrongly-signed.exe" -DSIGN="$root/scripts/sign-file.sh" >/dev/null 2>&1 &&
        [ ! -e "$work/wrongly-signed.exe" ]
}
check "a failed signing fails the installer's build" failed_signing_fails
# Signed with the right certificate, but the chain does not end at the root given to verify with:
# Windows would refuse such a signature, so the build stops.
unverified_fails() {
    ! HALVORA_SIGN_CA_FILE=$pki/other-ca.pem installer "$work/stage-one" \
        "$work/unverified.exe" -DSIGN="$root/scripts/sign-file.sh" >"$work/unverified.log" 2>&1 &&
        [ ! -e "$work/unverified.exe" ] && grep -q "does not verify" "$work/unverified.log"
}
check "a signature that does not verify fails the installer's build" unverified_fails
cp -r "$work/stage-one" "$work/stage-unverified"
unverified_tree_fails() {
    ! HALVORA_SIGN_CA_FILE=$pki/other-ca.pem release_sign_tree "$work/stage-unverified" \
        >/dev/null 2>&1
}
check "a signature that does not verify fails the signing of the staged files" \
    unverified_tree_fails
# Every osslsigncode run is recorded: the password must be on no command line.
spy=$work/spy
mkdir -p "$spy"
cat >"$spy/osslsigncode" <<SPY
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode.argv"
exec $(command -v osslsigncode) "\$@"
SPY
chmod +x "$spy/osslsigncode"
# The stage as scripts/package-windows.sh leaves it: the program, the MinGW runtime's DLLs beside
# it, a plugin DLL in a folder of its own, and a file that is no program.
cp "$work/one/HalvoraVPN.exe" "$work/stage/HalvoraVPN.exe"
for dll in libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll; do
    found=$(find /usr/lib/gcc/x86_64-w64-mingw32/*-posix /usr/x86_64-w64-mingw32/lib \
        -name "$dll" | head -n 1)
    cp "$found" "$work/stage/$dll"
done
mkdir -p "$work/stage/platforms" "$work/stage/assets"
printf 'extern "C" __declspec(dllexport) int standin_plugin() { return 7; }\n' \
    >"$work/plugin.cpp"
x86_64-w64-mingw32-g++-posix -shared -O2 -static -Wl,--no-insert-timestamp \
    -o "$work/stage/platforms/qstandin.dll" "$work/plugin.cpp"
cp "$root/assets/logo.png" "$work/stage/assets/logo.png"
(
    export PATH="$spy:$PATH"
    release_sign_tree "$work/stage"
    installer "$work/stage" "$work/HalvoraVPN-Setup.exe" -DSIGN="$root/scripts/sign-file.sh"
) >"$work/sign.log" 2>&1 || { cat "$work/sign.log"; exit 1; }
cat "$work/sign.log"
unset HALVORA_SIGN_PFX HALVORA_SIGN_PASSWORD_FILE HALVORA_SIGN_CA_FILE
signing="^sign -h sha256 -pkcs12 $pki/signer.pfx -readpass $pki/password -n Halvora VPN -in "
# The five staged program files, then the uninstaller and the installer NSIS wrote: seven.
check "seven files signed (five staged, uninstaller, installer), SHA-256, password from its file" \
    test "$(grep -c -- "$signing" "$work/osslsigncode.argv")" -eq 7
signed_then_verified() { # each signing is followed by a verification of the file it signed
    python3 - "$work/osslsigncode.argv" "$pki/ca.pem" <<'PY'
import sys
lines = [l.rstrip("\n") for l in open(sys.argv[1])]
ok = len(lines) == 14
for sign, verify in zip(lines[0::2], lines[1::2]):
    signed = sign.split(" -in ", 1)[1].split(" -out ", 1)[0]
    ok = ok and sign.startswith("sign ") and verify == f"verify -CAfile {sys.argv[2]} -in {signed}"
sys.exit(0 if ok else 1)
PY
}
check "every signature is verified against the given root right after it is made" \
    signed_then_verified
check "the staged file that is no program is left as it was" \
    cmp "$work/stage/assets/logo.png" "$root/assets/logo.png"
check "the password is on no command line and in no output" \
    bash -c "! grep -qF -- \"\$(head -n 1 '$pki/password')\" \
        '$work/osslsigncode.argv' '$work/sign.log'"
verifies() { # verifies FILE AUTHORITY: FILE's signature is sound and its chain ends at AUTHORITY
    osslsigncode verify -CAfile "$2" -in "$1" >"$work/verify.log" 2>&1
}
check "the installer is signed and verifies" verifies "$work/HalvoraVPN-Setup.exe" "$pki/ca.pem"
check "the installer does not verify against another authority" \
    bash -c "! osslsigncode verify -CAfile '$pki/other-ca.pem' -in '$work/HalvoraVPN-Setup.exe' \
        >/dev/null 2>&1"
release_checksums "$work" HalvoraVPN-Setup.exe
check "SHA256SUMS holds one line: the installer's hash and its name" \
    bash -c "test \$(wc -l <'$work/SHA256SUMS') -eq 1 &&
        grep -qxE '[0-9a-f]{64}  HalvoraVPN-Setup\\.exe' '$work/SHA256SUMS'"
check "sha256sum -c reads it and agrees" bash -c "cd '$work' && sha256sum -c --quiet SHA256SUMS"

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
install() { # install [installer option...]
    timeout 120 wine64 "$work/HalvoraVPN-Setup.exe" /S "$@"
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

echo "== installing, told by /D= and by an earlier install's InstallLocation to go elsewhere"
# Both places are ones every user can write: an elevated program, its DLLs and its log-on task
# there could be replaced by any program of the user.
uninst_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoraVPN'
check "an earlier install's InstallLocation names a folder users can write" \
    bash -c "wine64 reg add '$uninst_key' /v InstallLocation /t REG_SZ \
        /d 'C:\\users\\Public\\Earlier' /f >/dev/null 2>&1"
# NSIS takes /D= only as the last option and unquoted; Wine would quote a folder with a blank.
install '/D=C:\users\Public\HalvoraElsewhere'
check "nothing is installed where /D= said" \
    test ! -e "$WINEPREFIX/drive_c/users/Public/HalvoraElsewhere"
check "nothing is installed where the earlier InstallLocation said" \
    test ! -e "$WINEPREFIX/drive_c/users/Public/Earlier"
installed_at() {
    wine64 reg query "$uninst_key" /v InstallLocation 2>/dev/null | tr -d '\r' |
        grep -qF 'C:\Program Files\Halvora VPN'
}
check "the system's list of programs names Program Files\Halvora VPN" installed_at

echo "== the signatures of what was installed"
# Every file of the installation that Windows would load as a program or a library: those that
# begin with a PE file's header, whatever their names.
installed_pe_files() {
    find "$installed" -type f -print0 | while IFS= read -r -d '' f; do
        [ "$(head -c 2 "$f" | tr -d '\0')" = MZ ] && echo "$f"
    done | LC_ALL=C sort
}
installed_pe_files >"$work/installed-pe.txt"
sed "s|^$installed/||" "$work/installed-pe.txt"
check "six program files installed: the program, three runtime DLLs, the plugin, the uninstaller" \
    test "$(sed "s|^$installed/||" "$work/installed-pe.txt" | tr '\n' ' ')" = \
    "HalvoraVPN.exe Uninstall.exe libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll platforms/qstandin.dll "
all_installed_verify() {
    local f
    while IFS= read -r f; do
        verifies "$f" "$pki/ca.pem" || { echo "      does not verify: $f"; return 1; }
    done <"$work/installed-pe.txt"
}
check "every installed program file is signed and verifies" all_installed_verify
# One byte inside a section's contents, which the signature's hash covers. (The PE checksum and
# the certificate table lie outside that hash: a change there would prove nothing.)
section_byte() { # section_byte FILE SECTION: the offset of the middle of SECTION's bytes in FILE
    local size offset
    read -r size offset < <(x86_64-w64-mingw32-objdump -h "$1" |
        awk -v name="$2" '$2 == name { print $3, $6 }')
    [ -n "$offset" ] && echo $((16#$offset + 16#$size / 2))
}
flip_byte() { # flip_byte FILE OFFSET
    python3 -c 'import sys
with open(sys.argv[1], "r+b") as f:
    f.seek(int(sys.argv[2]))
    b = f.read(1)[0]
    f.seek(int(sys.argv[2]))
    f.write(bytes([b ^ 0xFF]))' "$1" "$2"
}
tamper_fails() { # tamper_fails FILE: a copy with one byte of its .text changed no longer verifies
    local copy=$work/tampered.exe at
    cp "$1" "$copy"
    at=$(section_byte "$copy" .text)
    [ -n "$at" ] || return 1
    flip_byte "$copy" "$at"
    # That byte alone differs (cmp counts from 1), and the file's hash no longer matches the one
    # that was signed.
    [ "$(cmp -l "$1" "$copy" | awk '{ print $1 - 1 }')" = "$at" ] || return 1
    ! verifies "$copy" "$pki/ca.pem" &&
        grep -q "Calculated message digest.*MISMATCH" "$work/verify.log"
}
check "one byte changed in the installed HalvoraVPN.exe's .text: verification fails" \
    tamper_fails "$installed/HalvoraVPN.exe"
check "one byte changed in the installer's .text: verification fails" \
    tamper_fails "$work/HalvoraVPN-Setup.exe"
# What someone who rebuilt the release does to compare it with the signed program they got.
check "the installed program's signature, put on the build from the other folder, gives its bytes" \
    bash -c "exec >/dev/null
        osslsigncode extract-signature -in '$installed/HalvoraVPN.exe' -out '$work/release.sig' &&
        osslsigncode attach-signature -sigin '$work/release.sig' -CAfile '$pki/ca.pem' \
            -in '$work/elsewhere/two/HalvoraVPN.exe' -out '$work/rebuilt-signed.exe' &&
        cmp '$work/rebuilt-signed.exe' '$installed/HalvoraVPN.exe'"
check "the signed program runs and names no build folder" \
    test "$(timeout 60 wine64 "$installed/HalvoraVPN.exe" 2>/dev/null | tr -d '\r')" = \
    "Halvora VPN stand-in, built from ./standin.cpp"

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
check "three tasks registered" test "$(find "$work/sim/tasks" -type f | wc -l)" -eq 3

echo "== the kill switch left on, its state in Data; an earlier version's files in %APPDATA%"
switch_left_on
: >"$installed/Data/killswitch_enabled"
printf 'domain=blockinbound,allowoutbound\r\nprivate=allowinbound,allowoutbound\r\npublic=blockinboundalways,allowoutbound\r\n' \
    >"$installed/Data/killswitch_policy"
mkdir -p "$old_dir"
: >"$old_dir/killswitch_enabled"
printf 'domain=allowinbound,allowoutbound\r\nprivate=allowinbound,allowoutbound\r\npublic=allowinbound,allowoutbound\r\n' \
    >"$old_dir/killswitch_policy"
user_folder_before=$(cd "$old_dir" && sha256sum -- * | LC_ALL=C sort)
echo "== a staging service given to this install"
check "a setting is written under $settings_key" \
    bash -c "wine64 reg add '$settings_key' /v HALVORA_WEB_BASE /t REG_SZ \
        /d https://staging.halvora.test /f >/dev/null 2>&1"

echo "== uninstalling"
uninstall
check "the uninstaller sets each profile's policy saved in Data back and removes our rule" \
    firewall_is blockinbound,allowoutbound allowinbound,allowoutbound blockinboundalways,allowoutbound
# The user's folder is the user's: an elevated delete there by path would follow a link that any
# program of the user can put in its place. The client deletes those files when it starts again.
user_folder_unchanged() {
    [ "$(cd "$old_dir" && sha256sum -- * | LC_ALL=C sort)" = "$user_folder_before" ]
}
check "the uninstaller leaves the user's folder as it was (the earlier version's files read only)" \
    user_folder_unchanged
check "the uninstaller deletes $settings_key" \
    bash -c "! wine64 reg query '$settings_key' >/dev/null 2>&1"
check "the uninstaller deletes this user's task" test ! -e "$work/sim/tasks/HalvoraVPN-$sid.xml"
check "the uninstaller deletes the task of a profile that is gone" \
    test ! -e "$work/sim/tasks/$gone.xml"
check "the uninstaller leaves other tasks alone" test -e "$work/sim/tasks/Backup.xml"
check "every deletion went through schtasks /delete /tn NAME /f" \
    grep -qF "[\"schtasks\",\"/delete\",\"/tn\",\"HalvoraVPN-$sid\",\"/f\"]" "$work/sim/journal.jsonl"

echo "== an earlier version's marker in %APPDATA% alone, its saved policy opening every profile"
printf '[Interface]\r\nPrivateKey = earlier\r\n' >"$old_dir/HalvoraVPN.conf"
install
check "the installer leaves an earlier version's configuration in the user's folder to the client" \
    test "$(cat "$old_dir/HalvoraVPN.conf")" = "$(printf '[Interface]\r\nPrivateKey = earlier\r\n')"
check "every profile blocks" netsh advfirewall set allprofiles firewallpolicy \
    blockinbound,blockoutbound
: >"$old_dir/killswitch_enabled"
printf 'domain=allowinbound,allowoutbound\r\nprivate=allowinbound,allowoutbound\r\npublic=allowinbound,allowoutbound\r\n' \
    >"$old_dir/killswitch_policy"
user_folder_before=$(cd "$old_dir" && sha256sum -- * | LC_ALL=C sort)
uninstall
check "that marker still means on: every profile gets Windows' default, not that saved policy" \
    firewall_is blockinbound,allowoutbound blockinbound,allowoutbound blockinbound,allowoutbound
check "the uninstaller leaves the user's folder as it was" user_folder_unchanged

echo "== finished in $((SECONDS - start)) s"
if [ "$failures" -ne 0 ]; then
    echo "FAILED: $failures check(s) of the installer failed" >&2
    exit 1
fi
echo "OK: the installer's checks passed"
