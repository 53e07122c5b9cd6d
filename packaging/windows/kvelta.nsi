; SPDX-License-Identifier: MIT
; Kvelta's installer, made by scripts/windows with Debian's makensis:
;   makensis -DVERSION=1.0 -DSTAGE=<staged tree> -DFILES=<files.nsh> -DICON=<.ico>
;            -DBITMAP=<164x314 .bmp> -DOUTFILE=<exe> kvelta.nsi
; It installs the staged tree under Program Files, adds a Start menu entry and an uninstaller,
; and, when the user asks for it (the second component, or /AUTOSTART on the command line of a
; silent install), starts Kvelta hidden in the notification area each time the installing user
; signs in. The uninstaller removes exactly the files it installed and that start: the settings
; (save.ini, in the user's %APPDATA%\Kvelta, or beside the program where an administrator put
; one) and the log stay.

Unicode true
SetCompressor /SOLID lzma

!include "x64.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "MUI2.nsh"

Name "Kvelta ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Kvelta"
InstallDirRegKey HKLM "Software\Kvelta" "InstallDir"
RequestExecutionLevel admin
BrandingText "Kvelta ${VERSION}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kvelta"
; The place the running program's own switch reads and writes too: one value, "Kvelta", whose
; data is the quoted path of the copy to start, then --hidden.
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${BITMAP}"
!define MUI_COMPONENTSPAGE_SMALLDESC

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kvelta.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"

LangString ProgramSection ${LANG_ENGLISH} "Kvelta"
LangString ProgramSection ${LANG_RUSSIAN} "Kvelta"
LangString ProgramText ${LANG_ENGLISH} "The program, its Start menu entry and its uninstaller."
LangString ProgramText ${LANG_RUSSIAN} "Программа, её ярлык в меню «Пуск» и программа удаления."
LangString SignInSection ${LANG_ENGLISH} "Start Kvelta when I sign in"
LangString SignInSection ${LANG_RUSSIAN} "Запускать Kvelta при входе в систему"
LangString SignInText ${LANG_ENGLISH} "Kvelta starts in the notification area, without its window, and drives the indicator."
LangString SignInText ${LANG_RUSSIAN} "Kvelta запускается в области уведомлений, без окна, и управляет индикатором."

Function un.onInit
    SetRegView 64
FunctionEnd

Section "$(ProgramSection)" Program
    SectionIn RO
    SetShellVarContext all
    !define INSTALL_FILES
    !include "${FILES}"
    !undef INSTALL_FILES
    WriteUninstaller "$INSTDIR\uninstall.exe"
    ; The shortcut's working folder is the output folder: the program's own, not the last one
    ; the files went to.
    SetOutPath "$INSTDIR"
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

; For the user who installs: the Run key of the machine would start Kvelta for every user, each
; of whom may have an indicator of his own, or none.
Section /o "$(SignInSection)" SignIn
    WriteRegStr HKCU "${RUN_KEY}" "Kvelta" '"$INSTDIR\kvelta.exe" --hidden'
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${Program} "$(ProgramText)"
    !insertmacro MUI_DESCRIPTION_TEXT ${SignIn} "$(SignInText)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "Kvelta needs a 64-bit Windows."
        Abort
    ${EndIf}
    SetRegView 64
    ; A silent install has no components page: the start at sign-in is asked for by name.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/AUTOSTART" $1
    ${IfNot} ${Errors}
        SectionSetFlags ${SignIn} ${SF_SELECTED}
    ${EndIf}
FunctionEnd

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
    ; The start at sign-in goes with this copy; one that starts another copy (a portable folder
    ; whose own switch was turned on) is that copy's.
    ReadRegStr $0 HKCU "${RUN_KEY}" "Kvelta"
    StrCpy $1 '"$INSTDIR\kvelta.exe"'
    StrLen $2 $1
    StrCpy $3 $0 $2
    ${If} $3 == $1
        DeleteRegValue HKCU "${RUN_KEY}" "Kvelta"
    ${EndIf}
SectionEnd
