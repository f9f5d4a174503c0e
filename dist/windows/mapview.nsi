; The Windows installer of mapview.exe and maptool.exe, made on Debian by makensis:
;   makensis -DVERSION=0.1.0 -DBITS=win64 -DSTAGE=DIR -DICONS=DIR -DOUTFILE=FILE mapview.nsi
; STAGE holds what the zip holds (mapview.exe, maptool.exe, demo.map, README.txt), ICONS the
; draw_icons folder. With administrator rights it installs for every user into Program Files and
; HKLM; without them, or with /CurrentUser, for the user alone into %LOCALAPPDATA%\Programs and
; HKCU. /S installs silently, /NoPath leaves maptool.exe off the PATH, /D=DIR sets the folder.
; The uninstaller removes every file and key the installer made, and gives .map back to the type
; it had before.

Unicode true
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh
!include x64.nsh
!include WinMessages.nsh

!define UNINST "Software\Microsoft\Windows\CurrentVersion\Uninstall\mapview"
!define PROGID "mapview.map"
!define SYSENV "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "Map Viewer ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel highest
SetCompressor /SOLID lzma
ShowInstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "mapview"
VIAddVersionKey /LANG=1033 "CompanyName" "mapview developers"
VIAddVersionKey /LANG=1033 "FileDescription" "Map Viewer ${VERSION} setup (${BITS})"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "mapview developers"

!define MUI_ICON "${ICONS}/mapview.ico"
!define MUI_UNICON "${ICONS}/mapview.ico"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Scope  ; "all" (HKLM, Program Files) or "user" (HKCU, the user's own programs)

; The registry view and the scope, chosen alike by the installer and the uninstaller.
!macro ChooseView
  !if "${BITS}" == "win64"
    SetRegView 64
  !endif
!macroend

Section "Map Viewer" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  File "${STAGE}/mapview.exe"
  File "${STAGE}/maptool.exe"
  File "${STAGE}/demo.map"
  File "${STAGE}/README.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Map Viewer.lnk" "$INSTDIR\mapview.exe" "" "$INSTDIR\mapview.exe" 0

  ; .map files: a double-click or "Open with Map Viewer" opens them, shown with the map icon. The
  ; type .map had before is kept, to be given back by the uninstaller.
  ReadRegStr $0 SHCTX "Software\Classes\.map" ""
  ${If} $0 != "${PROGID}"
    WriteRegStr SHCTX "${UNINST}" "PreviousMapType" "$0"
  ${EndIf}
  WriteRegStr SHCTX "Software\Classes\.map" "" "${PROGID}"
  WriteRegStr SHCTX "Software\Classes\.map\OpenWithProgids" "${PROGID}" ""
  WriteRegStr SHCTX "Software\Classes\${PROGID}" "" "Game level map"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\mapview.exe,1"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell" "" "open"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open" "" "Open with Map Viewer"
  WriteRegStr SHCTX "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\mapview.exe" "%1"'
  WriteRegStr SHCTX "Software\Classes\Applications\mapview.exe" "FriendlyAppName" "Map Viewer"
  WriteRegStr SHCTX "Software\Classes\Applications\mapview.exe\SupportedTypes" ".map" ""
  WriteRegStr SHCTX "Software\Classes\Applications\mapview.exe\shell\open\command" "" '"$INSTDIR\mapview.exe" "%1"'

  ; The entry of Apps & features.
  WriteRegStr SHCTX "${UNINST}" "DisplayName" "Map Viewer"
  WriteRegStr SHCTX "${UNINST}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINST}" "Publisher" "mapview developers"
  WriteRegStr SHCTX "${UNINST}" "DisplayIcon" "$INSTDIR\mapview.exe,0"
  WriteRegStr SHCTX "${UNINST}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINST}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINST}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD SHCTX "${UNINST}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINST}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINST}" "EstimatedSize" "$0"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "maptool.exe on the PATH" SecPath
  ${If} $Scope == "all"
    ReadRegStr $0 HKLM "${SYSENV}" "Path"
  ${Else}
    ReadRegStr $0 HKCU "Environment" "Path"
    ${If} $0 == ""
      WriteRegDWORD SHCTX "${UNINST}" "PathCreated" 1
    ${EndIf}
  ${EndIf}
  ; Added once, as a whole entry.
  ${WordFind} ";$0;" ";$INSTDIR;" "E+1{" $1
  ${If} ${Errors}
    ${If} $0 == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    ${If} $Scope == "all"
      WriteRegExpandStr HKLM "${SYSENV}" "Path" "$0"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" "$0"
    ${EndIf}
    WriteRegDWORD SHCTX "${UNINST}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}
SectionEnd

LangString DESC_SecMain ${LANG_ENGLISH} "mapview.exe, maptool.exe, the demo map, the Start Menu entry and the .map file association."
LangString DESC_SecPath ${LANG_ENGLISH} "Lets a command prompt run maptool.exe (and mapview.exe) from any folder."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_SecMain)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} $(DESC_SecPath)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  !if "${BITS}" == "win64"
    ${IfNot} ${RunningX64}
      MessageBox MB_ICONSTOP "This is the 64-bit Map Viewer; this Windows runs only 32-bit programs: take the win32 setup." /SD IDOK
      Abort
    ${EndIf}
  !endif
  !insertmacro ChooseView
  ${GetParameters} $R0
  UserInfo::GetAccountType
  Pop $R1
  ClearErrors
  ${GetOptions} $R0 "/CurrentUser" $R2
  ${If} $R1 == "Admin"
  ${AndIf} ${Errors}
    StrCpy $Scope "all"
    SetShellVarContext all
    ${If} $INSTDIR == ""
      !if "${BITS}" == "win64"
        StrCpy $INSTDIR "$PROGRAMFILES64\mapview"
      !else
        StrCpy $INSTDIR "$PROGRAMFILES\mapview"
      !endif
    ${EndIf}
  ${Else}
    StrCpy $Scope "user"
    SetShellVarContext current
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\mapview"
    ${EndIf}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/NoPath" $R2
  ${IfNot} ${Errors}
    SectionSetFlags ${SecPath} 0
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro ChooseView
  ; Installed for every user when HKLM's entry names this folder.
  ReadRegStr $0 HKLM "${UNINST}" "InstallLocation"
  ${If} $0 == $INSTDIR
    StrCpy $Scope "all"
    SetShellVarContext all
  ${Else}
    StrCpy $Scope "user"
    SetShellVarContext current
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Delete "$INSTDIR\mapview.exe"
  Delete "$INSTDIR\maptool.exe"
  Delete "$INSTDIR\demo.map"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Map Viewer.lnk"

  ; The PATH entry, taken out wherever it stands.
  ReadRegDWORD $1 SHCTX "${UNINST}" "AddedToPath"
  ${If} $1 == 1
    ${If} $Scope == "all"
      ReadRegStr $0 HKLM "${SYSENV}" "Path"
    ${Else}
      ReadRegStr $0 HKCU "Environment" "Path"
    ${EndIf}
    ${WordReplace} ";$0;" ";$INSTDIR;" ";" "+" $0
    ${WordReplace} "$0" ";" "" "{" $0
    ${WordReplace} "$0" ";" "" "}" $0
    ReadRegDWORD $2 SHCTX "${UNINST}" "PathCreated"
    ${If} $Scope == "all"
      WriteRegExpandStr HKLM "${SYSENV}" "Path" "$0"
    ${ElseIf} $0 == ""
    ${AndIf} $2 == 1
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" "$0"
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}

  ; .map goes back to the type it had, or to none.
  ReadRegStr $0 SHCTX "Software\Classes\.map" ""
  ${If} $0 == "${PROGID}"
    ReadRegStr $1 SHCTX "${UNINST}" "PreviousMapType"
    ${If} $1 == ""
      DeleteRegValue SHCTX "Software\Classes\.map" ""
    ${Else}
      WriteRegStr SHCTX "Software\Classes\.map" "" "$1"
    ${EndIf}
  ${EndIf}
  DeleteRegValue SHCTX "Software\Classes\.map\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.map\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.map"
  DeleteRegKey SHCTX "Software\Classes\${PROGID}"
  DeleteRegKey SHCTX "Software\Classes\Applications\mapview.exe"
  DeleteRegKey SHCTX "${UNINST}"
  ; A fresh user's profile may not have had the keys and the folder that held what was installed
  ; for the user alone: they go too, each only when empty. The machine's own stay.
  ${If} $Scope == "user"
    DeleteRegKey /ifempty HKCU "Software\Classes\Applications"
    DeleteRegKey /ifempty HKCU "Software\Classes"
    DeleteRegKey /ifempty HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall"
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
