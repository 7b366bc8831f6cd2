; The Windows installer: a per-user install (no administrator prompt) of the program with its
; back-end in sidecar\, a Start-menu shortcut (a desktop one on request), and an uninstaller
; listed among the user's installed programs.
;
; makensis -DCONFIG=<installer-config.nsh> installer.nsi; the build writes the config (the
; version, the folder of the files to carry, the output, and FIXED_RUNTIME: a fixed-version WebView2
; runtime to carry, when the build is given one) and runs makensis through
; make_installer.cmake, which also signs what it makes when given a certificate. Switches of the
; installer besides NSIS's own /S and /D=: /DESKTOPSHORTCUT also puts a shortcut on the desktop.
; Of the uninstaller: /REMOVEDATA also removes the user's data and log, which it otherwise keeps.

Unicode true
; The program and its engine are 64-bit only, and so is a Wine without 32-bit support.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "${CONFIG}"
; A signed build (packaging/windows/make_installer.cmake) signs the uninstaller before it is packed,
; so that the one the installer writes out carries the signature, and the installer once written.
!ifdef SIGN_COMMAND
!uninstfinalize '${SIGN_COMMAND} "-DFILE=%1" -P "${SIGN_SCRIPT}"' = 0
!finalize '${SIGN_COMMAND} "-DFILE=%1" -P "${SIGN_SCRIPT}"' = 0
!endif
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include WordFunc.nsh

!define PRODUCT "MarbeckInventory"
!define TITLE "苒垣智能 · 进销存管理系统"
!define PUBLISHER "marbeck"
!define IDENTIFIER "com.marbeck.inventory"
!define EXE "marbeck-inventory.exe"
!define BACKEND "inventory-backend.exe"
!define UNINSTALLER "uninstall.exe"
!define SHORTCUT "${TITLE}.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The program's top-level window: the framework's window class with the product's title.
!define WINDOW_CLASS "DeskViewHostWindow"
!define RUNTIME_ADDRESS "https://developer.microsoft.com/microsoft-edge/webview2/"
; Where a carried runtime goes: beside the program, where it looks for one first.
!define RUNTIME_FOLDER "WebView2Runtime"
; How long a program asked to close gets before the user is told to close it.
!define CLOSE_WAIT_SECONDS 20

Name "${TITLE}"
OutFile "${OUTFILE}"
; An upgrade goes where the earlier version went.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${TITLE} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${TITLE}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${TITLE} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "© Marbeck Intelligence"

; ---- a running program -------------------------------------------------------------------------
;
; Files of a running program must not be replaced or removed under it: on Windows that fails
; half-way (the files are locked), and anywhere it would leave a back-end of another version
; running. So the installer and the uninstaller first ask the program to close, as its window's
; close button does (which ends its back-end too), and tell the user when that is not enough. A
; silent run closes it without asking and fails when it does not close.
;
; The program is seen by its window (the framework's window class with the product's title), and,
; where Windows locks a running program's files (Wine does not), by a file of this install in use.
; Only one copy can serve its pages at a time (the port is fixed), so whichever copy owns the
; window is the one in the way.

!macro RUNNING_PROGRAM_FUNCTIONS un
; $0 = 1 when the program runs (its window exists, or a program file of this install is in use),
; else 0. $4 = its window, or 0.
Function ${un}ProgramRunning
  FindWindow $4 "${WINDOW_CLASS}" "${TITLE}"
  StrCpy $0 0
  ${IfThen} $4 <> 0 ${|} StrCpy $0 1 ${|}
  ${ForEach} $1 0 1 + 1
    ${If} $1 == 0
      StrCpy $2 "$INSTDIR\${EXE}"
    ${Else}
      StrCpy $2 "$INSTDIR\sidecar\${BACKEND}"
    ${EndIf}
    ${If} ${FileExists} $2
      ClearErrors
      FileOpen $3 $2 a
      ${If} ${Errors}
        StrCpy $0 1
      ${Else}
        FileClose $3
      ${EndIf}
    ${EndIf}
  ${Next}
FunctionEnd

Function ${un}CloseRunningProgram
  retry:
  Call ${un}ProgramRunning
  ${IfThen} $0 == 0 ${|} Return ${|}
  ${If} $4 <> 0
    MessageBox MB_OKCANCEL|MB_ICONINFORMATION "${TITLE} 正在运行。点击“确定”将关闭它（同时结束其后台服务）并继续。" \
      /SD IDOK IDOK close
    Abort "${TITLE} 仍在运行。"
    close:
    DetailPrint "正在关闭 ${TITLE}..."
    ; Not waited for beyond a moment: while it starts, the program answers only once its back-end
    ; is ready or late.
    SendMessage $4 ${WM_CLOSE} 0 0 /TIMEOUT=2000
    ${ForEach} $5 1 ${CLOSE_WAIT_SECONDS} + 1
      Sleep 1000
      Call ${un}ProgramRunning
      ${IfThen} $0 == 0 ${|} Return ${|}
    ${Next}
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TITLE} 仍在运行。请关闭它后点击“重试”。" /SD IDCANCEL IDRETRY retry
  Abort "${TITLE} 仍在运行。"
FunctionEnd
!macroend
!insertmacro RUNNING_PROGRAM_FUNCTIONS ""
!insertmacro RUNNING_PROGRAM_FUNCTIONS "un."

; ---- installer -----------------------------------------------------------------------------------

; Runs webview2-check.exe, which looks where the program in $INSTDIR looks when it starts (beside
; itself first): $0 is 0 when it finds an engine there.
Function RunWebView2Check
  InitPluginsDir
  File "/oname=$PLUGINSDIR\webview2-check.exe" "${CHECK_EXE}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\webview2-check.exe" "$INSTDIR"' $0
  ${If} ${Errors}
    StrCpy $0 1
  ${EndIf}
FunctionEnd

!ifndef FIXED_RUNTIME
; The program cannot show its window without Microsoft's WebView2 runtime. Missing, the user is
; told where to get it and may install anyway: the program works as soon as the runtime is there,
; in whichever order the two are installed, and it says the same again when started without it. A
; silent install never stops for it, since whoever deploys silently installs the runtime on their
; own.
Function CheckWebView2
  Call RunWebView2Check
  ${If} $0 != 0
    MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION \
      "这台电脑上没有找到 Microsoft Edge WebView2 运行时，${TITLE} 需要它才能显示界面。$\r$\n$\r$\n\
请从 Microsoft 下载并安装“常青版”(Evergreen) WebView2 运行时：$\r$\n${RUNTIME_ADDRESS}$\r$\n$\r$\n\
点击“确定”继续安装（装好运行时后即可使用本程序），点击“取消”退出安装。" \
      /SD IDOK IDOK continue
    Abort
    continue:
  ${EndIf}
FunctionEnd
!else
; An installer that carries a fixed-version runtime puts it beside the program. An upgrade replaces
; the earlier one wholly. Windows 10 runs the pages of a fixed-version runtime (version 120 on) in
; an app container, whose packages must be allowed to read it (Microsoft's distribution guide).
Function InstallCarriedRuntime
  RMDir /r "$INSTDIR\${RUNTIME_FOLDER}"
  SetOutPath "$INSTDIR\${RUNTIME_FOLDER}"
  File /r "${FIXED_RUNTIME}/*"
  nsExec::Exec 'icacls "$INSTDIR\${RUNTIME_FOLDER}" /grant *S-1-15-2-2:(OI)(CI)(RX)'
  Pop $0
  nsExec::Exec 'icacls "$INSTDIR\${RUNTIME_FOLDER}" /grant *S-1-15-2-1:(OI)(CI)(RX)'
  Pop $1
  DetailPrint "icacls: $0, $1"
  Call RunWebView2Check
  ${If} $0 == 0
    DetailPrint "WebView2 运行时已随程序安装"
  ${Else}
    MessageBox MB_OK|MB_ICONEXCLAMATION \
      "随程序附带的 WebView2 运行时没能装好，${TITLE} 暂时无法显示界面。$\r$\n\
请重新运行安装程序，或从 Microsoft 安装 WebView2 运行时：$\r$\n${RUNTIME_ADDRESS}" /SD IDOK
  ${EndIf}
FunctionEnd
!endif

Section "-${TITLE}" SecProgram
  Call CloseRunningProgram
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${SHELL_EXE}"
  SetOutPath "$INSTDIR\sidecar"
  File "/oname=${BACKEND}" "${BACKEND_EXE}"
!ifdef FIXED_RUNTIME
  Call InstallCarriedRuntime
!endif
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; Shortcuts start the program in its own folder.
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "桌面快捷方式" SecDesktop
  SetOutPath "$INSTDIR"
  CreateShortCut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0
SectionEnd

; A shop counter prints receipts without a dialog: the program's printing setting, written for the
; installing user (what the program reads is its file; this is only a way to put it there). Given
; /PRINTER=名称 it names the printer, else the system's default printer is used. The file is
; UTF-16LE with its byte-order mark (the installer's text is UTF-16), which the program reads as it
; reads UTF-8; the name is escaped for JSON (a network printer's name has backslashes).
Var SilentPrinter

Section /o "收银台静默打印 (不弹出打印对话框)" SecSilentPrint
  CreateDirectory "$APPDATA\${IDENTIFIER}"
  ${WordReplace} "$SilentPrinter" "\" "\\" "+" $0
  ${WordReplace} "$0" '"' '\"' "+" $0
  ClearErrors
  FileOpen $1 "$APPDATA\${IDENTIFIER}\printing.json" w
  ${If} ${Errors}
    DetailPrint "无法写入打印设置: $APPDATA\${IDENTIFIER}\printing.json"
  ${Else}
    FileWriteUTF16LE /BOM $1 '{"silent": true'
    ${If} $0 != ""
      FileWriteUTF16LE $1 ', "printer": "$0"'
    ${EndIf}
    FileWriteUTF16LE $1 '}$\r$\n'
    FileClose $1
  ${EndIf}
SectionEnd

Function .onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/DESKTOPSHORTCUT" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/SILENTPRINT" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecSilentPrint} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/PRINTER=" $R1
  ${IfNot} ${Errors}
    StrCpy $SilentPrinter $R1
  ${EndIf}
  ; A carried runtime is checked where it was put, once it is there.
!ifndef FIXED_RUNTIME
  Call CheckWebView2
!endif
FunctionEnd

; ---- uninstaller ---------------------------------------------------------------------------------

; Only what the installer put there: the folder itself goes only when nothing else is left in it.
Section "-un.${TITLE}" SecUnProgram
  Call un.CloseRunningProgram
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\sidecar\${BACKEND}"
  RMDir "$INSTDIR\sidecar"
  RMDir /r "$INSTDIR\${RUNTIME_FOLDER}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${UNINSTALLER}"
  RMDir "$INSTDIR"
SectionEnd

; The user's data (the back-end's data folder) and the program's log and web-view data stay unless
; the user asks for them to go.
Section /o "un.删除用户数据和日志" SecUnData
  RMDir /r "$APPDATA\${IDENTIFIER}"
  RMDir /r "$LOCALAPPDATA\${IDENTIFIER}"
SectionEnd

Function un.onInit
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecUnData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
