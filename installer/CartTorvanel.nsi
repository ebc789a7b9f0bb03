; CartTorvanel's per-user installer: no elevation, %LOCALAPPDATA%\Programs\CartTorvanel, a Start-menu
; shortcut, an entry in Installed apps, and the WebView2 runtime when the machine lacks one.
;
; Built by installer/BuildInstaller.cmake, which passes every !define below that has no default
; (see installer/CMakeLists.txt for the build settings). Exit codes: see EXIT_* below and README.md.

Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
!ifdef INSPECT
  SetCompress off
!else
  SetCompressor /SOLID lzma
!endif
; The installed files carry the date stored here, which the build sets from SOURCE_DATE_EPOCH or
; the last commit; no other time of the build reaches the installer.
SetDateSave on
CRCCheck on

!include "${SETTINGS}"          ; PRODUCT_NAME, COMPANY, APP_ID, BOOTSTRAPPER_URL, ... from CMake
!ifndef PRODUCT_VERSION | PROGRAM_EXE | ICON | OUTFILE | STAGE | PYTHON | SOURCE_DATE_EPOCH
  !error "PRODUCT_VERSION, PROGRAM_EXE, ICON, OUTFILE, STAGE, PYTHON and SOURCE_DATE_EPOCH must be defined"
!endif
; The uninstaller removes %LOCALAPPDATA%\${APP_ID} recursively when asked: it must never be empty.
!if "${APP_ID}" == ""
  !error "APP_ID is empty"
!endif

; The stub's header carries the time at which Debian built NSIS: give it the release's instead.
!packhdr "${STAGE}/exehead.bin" \
  `"${PYTHON}" "${__FILEDIR__}/pe_timestamp.py" "${STAGE}/exehead.bin" ${SOURCE_DATE_EPOCH}`

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define EXIT_OK 0
!define EXIT_CANCELLED 1                ; NSIS's own: the shopper cancelled
!define EXIT_ABORTED 2                  ; NSIS's own: stopped by an error
!define EXIT_PROGRAM_RUNNING 3          ; CartTorvanel was running: nothing was changed
!define EXIT_RUNTIME_NOT_INSTALLED 4    ; program installed, WebView2 runtime could not be

!define PROGRAM_FILE "${PRODUCT_NAME}.exe"
!define UNINSTALLER_FILE "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define WEB_DATA_DIR "$LOCALAPPDATA\${APP_ID}"
; Where Microsoft's distribution guide says an installed Evergreen runtime registers its version.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

!ifdef SIGN_COMMAND
  ; Signs the installer and the uninstaller it carries (scripts/sign.sh); %1 is the file.
  !finalize `${SIGN_COMMAND} "%1"`
  !ifdef UNINSTALLER_COPY
    !uninstfinalize `${SIGN_COMMAND} "%1" "${UNINSTALLER_COPY}"`
  !else
    !uninstfinalize `${SIGN_COMMAND} "%1"`
  !endif
!endif

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${COMPANY}"
ShowInstDetails nevershow
ShowUninstDetails nevershow
SpaceTexts none

VIProductVersion "${PRODUCT_VERSION}.0"
VIFileVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey /LANG=1033 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright ${COMPANY}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_NODESC
!define MUI_PAGE_HEADER_TEXT "Uninstall ${PRODUCT_NAME}"
!define MUI_PAGE_HEADER_SUBTEXT "Your sign-in and browsing data stay unless you tick the box."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; A running CartTorvanel.exe cannot be opened for writing (Windows, and Wine, lock a running image):
; that is the test, so no process list is needed. Interactive: ask the shopper to close it;
; silent: end with EXIT_PROGRAM_RUNNING before anything was changed.
!macro DEFINE_CHECK_NOT_RUNNING un
Function ${un}CheckNotRunning
  ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM_FILE}"
    Return
  ${EndIf}
  retry:
  ClearErrors
  FileOpen $0 "$INSTDIR\${PROGRAM_FILE}" a
  ${IfNot} ${Errors}
    FileClose $0
    Return
  ${EndIf}
  ${If} ${Silent}
    SetErrorLevel ${EXIT_PROGRAM_RUNNING}
    Quit
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${PRODUCT_NAME} is running.$\r$\n$\r$\nClose its window, then choose Retry." IDRETRY retry
  SetErrorLevel ${EXIT_PROGRAM_RUNNING}
  Quit
FunctionEnd
!macroend
!insertmacro DEFINE_CHECK_NOT_RUNNING ""
!insertmacro DEFINE_CHECK_NOT_RUNNING "un."

Function .onInit
  Call CheckNotRunning
FunctionEnd

Section "${PRODUCT_NAME}" SecProgram
  SectionIn RO
  ; Again here: the shopper may have started the program while the wizard was open.
  Call CheckNotRunning
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${PROGRAM_FILE}" "${PROGRAM_EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Leaves "1" in $0 when a WebView2 runtime is registered machine-wide or for this user.
Function RuntimeInstalled
  StrCpy $0 0
  ReadRegStr $1 HKLM "SOFTWARE\WOW6432Node\${RUNTIME_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
    Return
  ${EndIf}
  ReadRegStr $1 HKCU "Software\${RUNTIME_CLIENT}" "pv"
  ${If} $1 != ""
  ${AndIf} $1 != "0.0.0.0"
    StrCpy $0 1
  ${EndIf}
FunctionEnd

; Leaves 1 in $0 when the file $2 carries a valid Authenticode signature (WinVerifyTrust) whose
; signer is named ${BOOTSTRAPPER_SIGNER}: downloaded code runs only when it is what it claims.
Function VerifyBootstrapper
  StrCpy $0 0
  System::Call '*(&w${NSIS_MAX_STRLEN} r2) p .r5'
  ; WINTRUST_FILE_INFO, then WINTRUST_DATA (x64 layouts; padding spelled out): no UI, file,
  ; WTD_STATEACTION_VERIFY so the signer can be read before the state is closed.
  System::Call '*(i 32, i 0, p r5, p 0, p 0) p .r6'
  System::Call '*(i 80, i 0, p 0, p 0, i 2, i 0, i 1, i 0, p r6, i 1, i 0, p 0, p 0, i 0, i 0) p .r7'
  ; WINTRUST_ACTION_GENERIC_VERIFY_V2
  System::Call 'wintrust::WinVerifyTrust(p 0, g "{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}", p r7) i .r1'
  System::Call '*$7(i, i, p, p, i, i, i, i, p, i, i, p .r8)'
  ${If} $1 == 0
    System::Call 'wintrust::WTHelperProvDataFromStateData(p r8) p .r9'
    System::Call 'wintrust::WTHelperGetProvSignerFromChain(p r9, i 0, i 0, i 0) p .r3'
    ${If} $3 P<> 0
      ; CRYPT_PROVIDER_SGNR.pasCertChain, then its first CRYPT_PROVIDER_CERT's pCert.
      System::Call '*$3(i, i, i, i, p .r4)'
      System::Call '*$4(i, i, p .r4)'
      System::Call 'crypt32::CertGetNameStringW(p r4, i 4, i 0, p 0, w .r3, i ${NSIS_MAX_STRLEN}) i'
      ${If} $3 == "${BOOTSTRAPPER_SIGNER}"
        StrCpy $0 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; WTD_STATEACTION_CLOSE
  System::Call '*$7(i, i, p, p, i, i, i, i, p, i 2)'
  System::Call 'wintrust::WinVerifyTrust(p 0, g "{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}", p r7) i'
  System::Free $7
  System::Free $6
  System::Free $5
FunctionEnd

; Runs after the program is in place, so that a failure here still leaves it installed: it then
; shows its own missing-runtime dialog with the download link.
Section "-WebView2 runtime" SecRuntime
  Call RuntimeInstalled
  ${If} $0 == 1
    Return
  ${EndIf}
  DetailPrint "Downloading the Microsoft Edge WebView2 Runtime..."
  InitPluginsDir
  ; A fresh folder of its own, so nothing planted in %TEMP% can stand in for the download.
  StrCpy $2 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${BOOTSTRAPPER_URL}", w r2, i 0, p 0) i .r0'
  ${If} $0 != 0
    IntFmt $0 "0x%08X" $0
    StrCpy $3 "could not be downloaded (error $0)"
  ${Else}
    Call VerifyBootstrapper
    ${If} $0 != 1
      StrCpy $3 "download is not signed by ${BOOTSTRAPPER_SIGNER}"
    ${Else}
      DetailPrint "Installing the Microsoft Edge WebView2 Runtime..."
      ClearErrors
      ExecWait '"$2" /silent /install' $1
      ${If} ${Errors}
        StrCpy $3 "installer could not be started"
      ${ElseIf} $1 != 0
        StrCpy $3 "installer failed (exit code $1)"
      ${Else}
        Return
      ${EndIf}
    ${EndIf}
  ${EndIf}
  SetErrorLevel ${EXIT_RUNTIME_NOT_INSTALLED}
  MessageBox MB_OK|MB_ICONEXCLAMATION "The Microsoft Edge WebView2 Runtime $3.$\r$\n$\r$\n\
    ${PRODUCT_NAME} is installed. When it starts it shows where to download the runtime." /SD IDOK
SectionEnd

Section "un.${PRODUCT_NAME}" SecUnProgram
  SectionIn RO
  Call un.CheckNotRunning
  ; Only what the installer put here: a file the shopper left in the folder keeps it alive.
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  RMDir "$INSTDIR"
SectionEnd

; The program's own per-user folder, made by the web view; it holds nothing else.
Section /o "un.Web data (sign-in, cookies, cache)" SecUnWebData
  RMDir /r "${WEB_DATA_DIR}"
SectionEnd

Function un.onInit
  Call un.CheckNotRunning
  ; /REMOVEDATA: also remove the web data folder (sign-in, cookies, cache) in a silent uninstall.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnWebData}
  ${EndIf}
FunctionEnd
