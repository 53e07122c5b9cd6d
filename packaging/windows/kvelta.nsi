; SPDX-License-Identifier: MIT
; Kvelta's installer, made by scripts/windows with Debian's makensis:
;   makensis -DVERSION=1.0 -DSTAGE=<staged tree> -DFILES=<files.nsh> -DICON=<.ico> -DOUTFILE=<exe> kvelta.nsi
; It installs the staged tree under Program Files, adds a Start menu entry and an uninstaller.
; The uninstaller removes exactly the files it installed: the settings (save.ini, in the user's
; %APPDATA%\Kvelta, or beside the program where an administrator put one) and the log stay.

Unicode true
SetCompressor /SOLID lzma

!include "x64.nsh"
!include "MUI2.nsh"

Name "Kvelta ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kvelta"
InstallDirRegKey HKLM "Software\Kvelta" "InstallDir"
RequestExecutionLevel admin
BrandingText "Kvelta ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kvelta"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"

!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kvelta.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Kvelta needs a 64-bit Windows."
        Abort
    ${EndIf}
    SetRegView 64
FunctionEnd

Function un.onInit
    SetRegView 64
FunctionEnd

Section "Kvelta"
    SetShellVarContext all
    !define INSTALL_FILES
    !include "${FILES}"
    !undef INSTALL_FILES
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateShortcut "$SMPROGRAMS\Kvelta.lnk" "$INSTDIR\kvelta.exe"
    WriteRegStr HKLM "Software\Kvelta" "InstallDir" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Kvelta"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The Kvelta developers"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kvelta.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
    SetShellVarContext all
    !define UNINSTALL_FILES
    !include "${FILES}"
    !undef UNINSTALL_FILES
    Delete "$INSTDIR\uninstall.exe"
    Delete "$SMPROGRAMS\Kvelta.lnk"
    ; Only when empty: a save.ini or a log beside the program stays, and so does its folder.
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    DeleteRegKey HKLM "Software\Kvelta"
SectionEnd
