; The Halvora VPN installer (NSIS, 64-bit). scripts/package-windows.sh builds it with
;   makensis -DVERSION=x.y.z -DSTAGE=<folder with HalvoraVPN.exe, its DLLs and assets>
;            -DFILES=<files.nsh listing them> -DICON=<halvora.ico> -DOUTFILE=<setup.exe>
;            [-DSIGN=<scripts/sign-file.sh>] installer.nsi
; With SIGN, the uninstaller and then the installer are signed, and their signatures verified, as
; soon as each is written (the staged files come signed already).
; It installs into Program Files\Halvora VPN and nowhere else (the elevated program, its DLLs and
; its log-on task must lie where only administrators can write: neither /D= nor an earlier
; install's InstallLocation moves it, and there is no page to choose a folder), with the folder
; Data beside the program (the client keeps the tunnel's configuration there, open to SYSTEM and
; Administrators only), adds a Start-menu shortcut and an entry in the system's list of programs,
; and runs silently with /S.
; The uninstaller ends a running client, removes our tunnel service, takes the kill switch's
; firewall changes back, deletes every user's start-with-Windows task and the Run value of
; earlier versions, the machine's settings for the client (HKLM\SOFTWARE\Halvora VPN), Data and
; every file it installed. Neither deletes anything in %APPDATA%\HalvoraVPN: that folder is the
; user's, any program of theirs can make it or a file in it a link, and an elevated delete by path
; would then delete wherever the link points. The client, which deletes there through checked
; handles, removes what an earlier version left there.

Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin
; The installer stores no file times: two builds of the same files are the same bytes.
SetDateSave off

; NSIS writes the uninstaller to a temporary file and packs it into the installer after this
; command has signed it in place; the installer is signed last. A failed signing, or a signature
; that does not verify, fails the build.
!ifdef SIGN
    !uninstfinalize '"${SIGN}" "%1"' = 0
    !finalize '"${SIGN}" "%1"' = 0
!endif

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include TextFunc.nsh
!include x64.nsh

!define PRODUCT "Halvora VPN"
!define EXE "HalvoraVPN.exe"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvoraVPN"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define TUNNEL "HalvoraVPN"
!define TUNNEL_SERVICE "WireGuardTunnel$$HalvoraVPN"
!define TASK_PREFIX "HalvoraVPN-"
!define PROFILE_LIST "SOFTWARE\Microsoft\Windows NT\CurrentVersion\ProfileList"
!define KS_RULE "HalvoraVPN-KillSwitch"
; Settings an administrator gives the client (a staging service's address, its authority).
!define SETTINGS_KEY "SOFTWARE\Halvora VPN"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "${PRODUCT}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
; The last page says where to get WireGuard for Windows when it is missing; the install does not
; fail for it, and a silent install (no pages) says nothing.
Var FinishText
!define MUI_PAGE_CUSTOMFUNCTION_PRE FinishPre
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A running client holds its files open and would keep a tunnel up: it is ended first.
!macro END_RUNNING_CLIENT
    nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ${EXE}'
    Pop $0
    Sleep 500
!macroend

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
        Abort
    ${EndIf}
    SetRegView 64
    ; /D= sets $INSTDIR before this runs: the 64-bit Program Files folder replaces whatever it said.
    StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
FunctionEnd

Function FinishPre
    StrCpy $FinishText "${PRODUCT} has been installed on your computer.$\r$\n$\r$\nClick Finish to close Setup."
    ${IfNot} ${FileExists} "$PROGRAMFILES64\WireGuard\wireguard.exe"
        StrCpy $FinishText "$FinishText$\r$\n$\r$\nWireGuard for Windows is not installed. Get it from https://www.wireguard.com/install/"
    ${EndIf}
FunctionEnd

Section "Install"
    !insertmacro END_RUNNING_CLIENT
    SetOutPath "$INSTDIR"
    !include "${FILES}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    ; The tunnel's configuration goes here; the client sets the folder's owner and access list
    ; before every write. Only administrators can make a folder in Program Files, so no user can
    ; make this one first.
    CreateDirectory "$INSTDIR\Data"

    ; An earlier version installed the tunnel service to start at boot without its client: a
    ; tunnel service still installed starts only when the client starts it. (Its configuration in
    ; the user's folder is deleted by the client at its next start, not here.)
    nsExec::Exec '"$SYSDIR\sc.exe" config ${TUNNEL_SERVICE} start= demand'
    Pop $0

    SetShellVarContext all
    CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

    WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "${PRODUCT}"
    WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}"'
    WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

; The file the kill switch's saved policies are read from; empty: none is trusted, and every
; profile gets Windows' default.
Var KsPolicyFile

; $R1 = the policy saved for profile $R0 in $KsPolicyFile ("domain=blockinbound,allowoutbound"
; lines), or Windows' default when there is no such line or its value is not one of netsh's own
; policies: the value goes to an elevated netsh.
Function un.SavedPolicy
    StrCpy $R1 "blockinbound,allowoutbound"
    ${IfThen} $KsPolicyFile == "" ${|} Return ${|}
    ClearErrors
    FileOpen $R2 "$KsPolicyFile" r
    ${IfThen} ${Errors} ${|} Return ${|}
    StrCpy $R4 "$R0="
    StrLen $R5 $R4
    ${Do}
        ClearErrors
        FileRead $R2 $R3
        ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
        ${TrimNewLines} $R3 $R3
        StrCpy $R6 $R3 $R5
        ${If} $R6 == $R4
            StrCpy $R6 $R3 "" $R5
            ${Switch} $R6
                ${Case} "blockinbound,allowoutbound"
                ${Case} "blockinbound,blockoutbound"
                ${Case} "blockinbound,notconfigured"
                ${Case} "blockinboundalways,allowoutbound"
                ${Case} "blockinboundalways,blockoutbound"
                ${Case} "blockinboundalways,notconfigured"
                ${Case} "allowinbound,allowoutbound"
                ${Case} "allowinbound,blockoutbound"
                ${Case} "allowinbound,notconfigured"
                ${Case} "notconfigured,allowoutbound"
                ${Case} "notconfigured,blockoutbound"
                ${Case} "notconfigured,notconfigured"
                    StrCpy $R1 $R6
                    ${Break}
            ${EndSwitch}
        ${EndIf}
    ${Loop}
    FileClose $R2
FunctionEnd

!macro RESTORE_POLICY PROFILE
    StrCpy $R0 "${PROFILE}"
    Call un.SavedPolicy
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall set ${PROFILE}profile firewallpolicy $R1'
    Pop $0
!macroend

Section "Uninstall"
    SetRegView 64
    !insertmacro END_RUNNING_CLIENT

    ; Our tunnel service, when one is installed (WireGuard answers non-zero when there is none).
    ${If} ${FileExists} "$PROGRAMFILES64\WireGuard\wireguard.exe"
        nsExec::Exec '"$PROGRAMFILES64\WireGuard\wireguard.exe" /uninstalltunnelservice ${TUNNEL}'
        Pop $0
    ${EndIf}

    ; The kill switch: its rules exist only while it is on, and its marker says it is on. Either
    ; way each profile gets back the policy saved when the switch went on, so the firewall is
    ; never left blocking everything. Both files are in Data, which only administrators can write.
    ; An earlier version kept them in the user's own folder: its marker still says the switch is
    ; on, but a policy there may have been written by any program of the user, so each profile
    ; then gets Windows' default.
    SetShellVarContext current
    StrCpy $1 "0"
    StrCpy $KsPolicyFile "$INSTDIR\Data\killswitch_policy"
    ${If} ${FileExists} "$INSTDIR\Data\killswitch_enabled"
        StrCpy $1 "1"
    ${ElseIf} ${FileExists} "$APPDATA\HalvoraVPN\killswitch_enabled"
        StrCpy $1 "1"
        StrCpy $KsPolicyFile ""
    ${EndIf}
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name=${KS_RULE}'
    Pop $0
    ${If} $0 == "0"
        StrCpy $1 "1"
    ${EndIf}
    ; The rule that blocks everything for a moment while the client replaces rules it did not
    ; write itself; a client that ended right then leaves it behind.
    nsExec::Exec '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name=${KS_RULE}-Hold'
    Pop $0
    ${If} $0 == "0"
        StrCpy $1 "1"
    ${EndIf}
    ${If} $1 == "1"
        !insertmacro RESTORE_POLICY domain
        !insertmacro RESTORE_POLICY private
        !insertmacro RESTORE_POLICY public
    ${EndIf}
    ; Data goes below with the installation folder. An earlier version's files in the user's
    ; folder stay: the existence of its marker was only read above, and a client installed again
    ; deletes them at its start.

    DeleteRegValue HKCU "${RUN_KEY}" "HalvoraVPN"

    ; Start with Windows: a task per user, named with the user's SID. Every profile's SID is
    ; tried (schtasks answers non-zero for a task that is not there), then every task of ours the
    ; Task Scheduler still keeps in its folder (a user whose profile is gone).
    StrCpy $2 0
    ${Do}
        EnumRegKey $3 HKLM "${PROFILE_LIST}" $2
        ${If} $3 == ""
            ${Break}
        ${EndIf}
        nsExec::Exec '"$SYSDIR\schtasks.exe" /delete /tn "${TASK_PREFIX}$3" /f'
        Pop $0
        IntOp $2 $2 + 1
    ${Loop}
    FindFirst $4 $5 "$SYSDIR\Tasks\${TASK_PREFIX}*"
    ${DoWhile} $5 != ""
        nsExec::Exec '"$SYSDIR\schtasks.exe" /delete /tn "$5" /f'
        Pop $0
        FindNext $4 $5
    ${Loop}
    FindClose $4

    SetShellVarContext all
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    !include "${FILES}.un"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir /r "$INSTDIR\Data"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINST_KEY}"
    ; A staging service's address or authority given to this install does not outlive it.
    DeleteRegKey HKLM "${SETTINGS_KEY}"
SectionEnd
