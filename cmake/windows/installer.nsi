; The per-user installer of Медиатека, mediateka-setup-x64.exe (cmake/WindowsDeploy.cmake runs
; makensis on it with the folder the zip holds). No administrator rights: the program goes to
; %LOCALAPPDATA%\Programs\Mediateka, the user's data to %LOCALAPPDATA%\Mediateka, whose assets\
; the installer makes and the shortcuts start in (the application keeps its two JSON files in
; assets\ of its working folder). The uninstaller removes the program, its shortcuts and its
; entry in the installed programs list, and keeps the data: history, results, Downloads.
; Defined by the caller: VERSION (1.2.3), SOURCE (the folder), FILES (an include of a Delete for
; each of its files and an RMDir for each of its folders, deepest first), ICON, OUTFILE.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh

!define PRODUCT "Медиатека"
!define PROGRAM "mediateka.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Mediateka"
!define DATA "$LOCALAPPDATA\Mediateka"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Mediateka"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1049 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1049 "FileDescription" "Установка программы «${PRODUCT}»"
VIAddVersionKey /LANG=1049 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1049 "LegalCopyright" "© 2026 Разработчики Медиатеки"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION StartAsTheShortcutDoes
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

; A shortcut to the program that starts in the data folder.
!macro Shortcut path
    SetOutPath "${DATA}"
    CreateShortCut "${path}" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
!macroend

Section "Программа" SectionProgram
    SectionIn RO
    SetOutPath "$INSTDIR"
    File /r "${SOURCE}/*"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    CreateDirectory "${DATA}\assets"
    !insertmacro Shortcut "$SMPROGRAMS\${PRODUCT}.lnk"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Разработчики Медиатеки"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    IntFmt $0 "0x%08X" $0
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section /o "Ярлык на рабочем столе" SectionDesktop
    !insertmacro Shortcut "$DESKTOP\${PRODUCT}.lnk"
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionProgram} "Медиатека и её служба с библиотекой примеров."
    !insertmacro MUI_DESCRIPTION_TEXT ${SectionDesktop} "Значок «${PRODUCT}» на рабочем столе."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function StartAsTheShortcutDoes
    SetOutPath "${DATA}"
    Exec '"$INSTDIR\${PROGRAM}"'
FunctionEnd

Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    Delete "$DESKTOP\${PRODUCT}.lnk"
    ; Only the files this version installed, then their folders if nothing else is left in
    ; them: never a folder's other content (/D= may have named any folder at install).
    !include "${FILES}"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; ${DATA} stays: the history and the search results are the user's.
SectionEnd
