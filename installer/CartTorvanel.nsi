; CartTorvanel's per-user installer: no elevation, %LOCALAPPDATA%\Programs\CartTorvanel, a Start-menu
; shortcut, an entry in Installed apps, and the WebView2 runtime when the machine lacks one.
;
; Built by installer/BuildInstaller.cmake, which passes every !define below that has no default
; (see installer/CMakeLists.txt for the build settings). Exit codes: see EXIT_* below and README.md.

Target amd64-unicode
RequestExecutionLevel user
; Per-monitor (v2) aware: Windows scales the dialogs itself and the wizard's images are chosen for
; the monitor's DPI, so nothing is stretched into blur at 150 or 200 %.
ManifestDPIAware true
ManifestDPIAwareness "PerMonitorV2,System"
ManifestSupportedOS all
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

; The stub's header carries the time at which Debian built NSIS and a manifest that names NSIS:
; give it the release's time and a manifest of its own.
!packhdr "${STAGE}/exehead.bin" \
  `"${PYTHON}" "${__FILEDIR__}/patch_stub.py" "${STAGE}/exehead.bin" ${SOURCE_DATE_EPOCH} "${PRODUCT_NAME}"`

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "nsDialogs.nsh"
!include "WinMessages.nsh"

!define EXIT_OK 0
!define EXIT_CANCELLED 1                ; NSIS's own: the shopper cancelled
!define EXIT_ABORTED 2                  ; NSIS's own: stopped by an error
!define EXIT_PROGRAM_RUNNING 3          ; CartTorvanel was running: nothing was changed
!define EXIT_RUNTIME_NOT_INSTALLED 4    ; program installed, WebView2 runtime could not be
!define EXIT_DOWNGRADE 5                ; a newer version is installed: nothing was changed
!define EXIT_FOLDER_NOT_OURS 6          ; the folder holds files of something else: nothing was changed

!define PROGRAM_FILE "${PRODUCT_NAME}.exe"
!define UNINSTALLER_FILE "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
!define WEB_DATA_DIR "$LOCALAPPDATA\${APP_ID}"
!define WINDOW_CLASS "CartTorvanelWindow"
; Where Microsoft's distribution guide says an installed Evergreen runtime registers its version.
!define RUNTIME_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's page for the runtime, as a shopper would type it.
!define RUNTIME_PAGE "developer.microsoft.com/microsoft-edge/webview2"
!define RUNTIME_PAGE_URL "https://${RUNTIME_PAGE}/"
!define RUNTIME_NAME "Microsoft Edge WebView2 Runtime"

; The uninstaller gets a description of its own (patch_uninstaller.py) before it is signed.
!define DESCRIBE_UNINSTALLER `"${PYTHON}" "${__FILEDIR__}/patch_uninstaller.py" "%1" "${PRODUCT_NAME}"`
!ifdef SIGN_COMMAND
  ; Signs the installer and the uninstaller it carries (scripts/sign.sh); %1 is the file.
  !finalize `${SIGN_COMMAND} "%1"`
  !ifdef UNINSTALLER_COPY
    !uninstfinalize `${DESCRIBE_UNINSTALLER} && ${SIGN_COMMAND} "%1" "${UNINSTALLER_COPY}"`
  !else
    !uninstfinalize `${DESCRIBE_UNINSTALLER} && ${SIGN_COMMAND} "%1"`
  !endif
!else
  !uninstfinalize `${DESCRIBE_UNINSTALLER}`
!endif

Name "${PRODUCT_NAME}"
Caption "${PRODUCT_NAME} ${PRODUCT_VERSION} Setup"
UninstallCaption "Uninstall ${PRODUCT_NAME}"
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

Var InstalledVersion    ; DisplayVersion of an earlier installation, or empty
Var Verb                ; what this run does: install, reinstall, update or downgrade
Var Verbing             ; the same as the instfiles page's header says it
Var Verbed              ; and as its subtitle says it
Var HeldFile            ; the file that another program holds, when FilesHeld finds one
Var CreatedFolder       ; the install folder's parent, when this installer made it
Var RuntimeMissing      ; 1 while this PC has no WebView2 runtime
Var CloseProgram        ; 1: close a running CartTorvanel without asking (/CLOSEAPP)
Var AllowDowngrade      ; 1: replace a newer version (/ALLOWDOWNGRADE)
Var WelcomeTitle
Var WelcomeText
Var FinishTitle
Var FinishText
Var RemoveData          ; uninstaller: 1 to remove the web data folder too
Var RemoveDataBox

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
; Made at build time from icons/ for 100, 150 and 200 % (wizard_art.py); WizardArt picks one.
!define MUI_WELCOMEFINISHPAGE_BITMAP "${STAGE}/wizard-100.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${STAGE}/wizard-100.bmp"
!define MUI_CUSTOMFUNCTION_GUIINIT WizardArt
!define MUI_CUSTOMFUNCTION_UNGUIINIT un.WizardArt
!define MUI_ABORTWARNING

!define MUI_WELCOMEPAGE_TITLE "$WelcomeTitle"
!define MUI_WELCOMEPAGE_TEXT "$WelcomeText"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW WelcomeShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE WelcomeLeave
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "$Verbing"
!define MUI_PAGE_HEADER_SUBTEXT "Please wait while ${PRODUCT_NAME} is being $Verbed."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "${PRODUCT_NAME} is $Verbed"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Setup has finished its work."
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "$FinishTitle"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT_NAME}"
!define MUI_PAGE_CUSTOMFUNCTION_SHOW FinishShow
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.ConfirmPage un.ConfirmLeave
!insertmacro MUI_UNPAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "${PRODUCT_NAME} is removed"
!define MUI_FINISHPAGE_TEXT "$FinishText"
!insertmacro MUI_UNPAGE_FINISH

!insertmacro MUI_LANGUAGE "English"

; The wizard's image for the monitor's DPI, over the 100 % one that the pages load and fit.
!macro DEFINE_WIZARD_ART un
Function ${un}WizardArt
  System::Call 'user32::GetDpiForWindow(p $HWNDPARENT) i .r0'
  ${If} $0 > 120
    ${If} $0 > 168
      File "/oname=$PLUGINSDIR\modern-wizard.bmp" "${STAGE}/wizard-200.bmp"
    ${Else}
      File "/oname=$PLUGINSDIR\modern-wizard.bmp" "${STAGE}/wizard-150.bmp"
    ${EndIf}
  ${EndIf}
FunctionEnd
!macroend
!insertmacro DEFINE_WIZARD_ART ""
!insertmacro DEFINE_WIZARD_ART "un."

; Leaves 1 in $0 (and the file in $HeldFile) when the program or the uninstaller in $INSTDIR could
; not be replaced now: it runs, another program has it open without sharing writes and deletion, or
; maps it (a viewer, an indexer, a scanner). A mapped file opens for writing all the same and only
; refuses to be truncated or deleted, so the check also asks for its deletion and takes the request
; back at once, through its one handle that nobody else may share meanwhile.
!macro DEFINE_FILES_HELD un
Function ${un}FilesHeld
  StrCpy $0 0
  Push $1
  Push $2
  Push $3
  StrCpy $2 "$INSTDIR\${PROGRAM_FILE}"
  ${Do}
    ${If} ${FileExists} $2
      ; GENERIC_WRITE | DELETE, no sharing, OPEN_EXISTING
      System::Call 'kernel32::CreateFileW(w r2, i 0x40010000, i 0, p 0, i 3, i 0, p 0) p .r1'
      ${If} $1 P= -1
        StrCpy $0 1
      ${Else}
        ; FileDispositionInfo: delete on close, then not.
        System::Call 'kernel32::SetFileInformationByHandle(p r1, i 4, *i 1, i 4) i .r3'
        ${If} $3 == 0
          StrCpy $0 1
        ${Else}
          System::Call 'kernel32::SetFileInformationByHandle(p r1, i 4, *i 0, i 4) i'
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r1)'
      ${EndIf}
    ${EndIf}
    ${If} $0 == 1
      StrCpy $HeldFile $2
      ${Break}
    ${EndIf}
    ; The uninstaller may be running from this folder itself (_?=): it checks the program only.
    !if "${un}" == "un."
      ${Break}
    !endif
    ${If} $2 == "$INSTDIR\${UNINSTALLER_FILE}"
      ${Break}
    ${EndIf}
    StrCpy $2 "$INSTDIR\${UNINSTALLER_FILE}"
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Finds the windows of CartTorvanel running from $INSTDIR; with 1 in $0 also asks each to close
; (WM_CLOSE, as its close box does: it keeps the sign-in). $0: 1 when there was one.
Function ${un}ProgramWindows
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrCpy $6 $0
  StrCpy $0 0
  StrCpy $1 0
  ${Do}
    System::Call 'user32::FindWindowExW(p 0, p r1, w "${WINDOW_CLASS}", p 0) p .r1'
    ${If} $1 P= 0
      ${Break}
    ${EndIf}
    System::Call 'user32::GetWindowThreadProcessId(p r1, *i 0 r2)'
    ; PROCESS_QUERY_LIMITED_INFORMATION: only a window of the program installed here counts.
    System::Call 'kernel32::OpenProcess(i 0x1000, i 0, i r2) p .r3'
    ${If} $3 P<> 0
      System::Call 'kernel32::QueryFullProcessImageNameW(p r3, i 0, w .r4, *i ${NSIS_MAX_STRLEN}) i .r5'
      System::Call 'kernel32::CloseHandle(p r3)'
      ${If} $5 <> 0
      ${AndIf} $4 == "$INSTDIR\${PROGRAM_FILE}"
        StrCpy $0 1
        ${If} $6 == 1
          System::Call 'user32::PostMessageW(p r1, i ${WM_CLOSE}, p 0, p 0)'
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${Loop}
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Asks the program to close, then waits up to 15 s for its files to be free. $0: 1 if still held.
Function ${un}CloseRunningProgram
  Push $2
  StrCpy $0 1
  Call ${un}ProgramWindows
  StrCpy $2 0
  ${Do}
    Call ${un}FilesHeld
    ${If} $0 == 0
    ${OrIf} $2 >= 60
      ${Break}
    ${EndIf}
    Sleep 250
    IntOp $2 $2 + 1
  ${Loop}
  Pop $2
FunctionEnd

; Ends the run with EXIT_PROGRAM_RUNNING; nothing has been changed when it is called.
Function ${un}StopInUse
  SetErrorLevel ${EXIT_PROGRAM_RUNNING}
  Quit
FunctionEnd

; Makes sure nothing holds CartTorvanel's files before anything is changed. Interactive: offer to
; close the program, or ask the shopper to close whatever else holds a file, then to retry;
; silent: close the program only when /CLOSEAPP asks, else end with EXIT_PROGRAM_RUNNING.
Function ${un}EnsureNotRunning
  Call ${un}FilesHeld
  ${If} $0 == 0
    Return
  ${EndIf}
  ${If} ${Silent}
    ${If} $CloseProgram == 1
      Call ${un}CloseRunningProgram
      ${If} $0 == 0
        Return
      ${EndIf}
    ${EndIf}
    Call ${un}StopInUse
  ${EndIf}
  StrCpy $0 0
  Call ${un}ProgramWindows
  ${If} $0 == 1
    ; Closing keeps the sign-in, but an uninstall may be about to remove it.
    !if "${un}" == "un."
      MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT_NAME} is open.$\r$\n$\r$\nClose it now and \
        carry on?" IDYES close
    !else
      MessageBox MB_YESNO|MB_ICONQUESTION "${PRODUCT_NAME} is open.$\r$\n$\r$\nClose it now and \
        carry on? You stay signed in." IDYES close
    !endif
    !if "${un}" == "un."
      MessageBox MB_OK|MB_ICONINFORMATION "Nothing was removed: to uninstall ${PRODUCT_NAME} later, \
        close it and uninstall it again."
    !else
      MessageBox MB_OK|MB_ICONINFORMATION "Nothing was changed: to $Verb ${PRODUCT_NAME} later, \
        close it and run this Setup again."
    !endif
    Call ${un}StopInUse
    close:
    Call ${un}CloseRunningProgram
  ${Else}
    StrCpy $0 1
  ${EndIf}
  ${DoWhile} $0 == 1
    !if "${un}" == "un."
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Another program is using a file of \
        ${PRODUCT_NAME}, so it cannot be removed:$\r$\n$HeldFile$\r$\n$\r$\nClose that program (or \
        ${PRODUCT_NAME}), then choose Retry. Cancel removes nothing." IDRETRY retry
    !else
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Another program is using a file of \
        ${PRODUCT_NAME}, so it cannot be replaced:$\r$\n$HeldFile$\r$\n$\r$\nClose that program (or \
        ${PRODUCT_NAME}), then choose Retry. Cancel ends Setup and changes nothing." IDRETRY retry
    !endif
    Call ${un}StopInUse
    retry:
    Call ${un}FilesHeld
  ${Loop}
FunctionEnd
!macroend
!insertmacro DEFINE_FILES_HELD ""
!insertmacro DEFINE_FILES_HELD "un."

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

; $0: 1 when $INSTDIR\Uninstall.exe is this product's own uninstaller, by its version block (the
; installer's, which names the product and the company): a file's name alone proves nothing.
Function OwnUninstallerHere
  Push $1
  Push $2
  Push $3
  Push $4
  Push $5
  StrCpy $0 0
  System::Call 'version::GetFileVersionInfoSizeW(w "$INSTDIR\${UNINSTALLER_FILE}", p 0) i .r1'
  ${If} $1 > 0
    System::Alloc $1
    Pop $2
    System::Call 'version::GetFileVersionInfoW(w "$INSTDIR\${UNINSTALLER_FILE}", i 0, i r1, p r2) i .r3'
    ; The block's first language and code page, as in "040904b0".
    ${If} $3 <> 0
      System::Call 'version::VerQueryValueW(p r2, w "\VarFileInfo\Translation", *p .r3, *i .r4) i .r1'
    ${EndIf}
    ${If} $3 <> 0
    ${AndIf} $1 <> 0
    ${AndIf} $4 >= 4
      System::Call '*$3(&i2 .r1, &i2 .r4)'
      IntOp $1 $1 & 0xFFFF
      IntOp $4 $4 & 0xFFFF
      IntOp $1 $1 << 16
      IntOp $1 $1 | $4
      IntFmt $1 "%08x" $1
      StrCpy $5 ""
      System::Call 'version::VerQueryValueW(p r2, w "\StringFileInfo\$1\ProductName", *p .r3, *i .r4) i .r4'
      ${If} $4 <> 0
        System::Call 'kernel32::lstrcpynW(w .r5, p r3, i ${NSIS_MAX_STRLEN})'
      ${EndIf}
      ${If} $5 S== "${PRODUCT_NAME}"
        StrCpy $5 ""
        System::Call 'version::VerQueryValueW(p r2, w "\StringFileInfo\$1\CompanyName", *p .r3, *i .r4) i .r4'
        ${If} $4 <> 0
          System::Call 'kernel32::lstrcpynW(w .r5, p r3, i ${NSIS_MAX_STRLEN})'
        ${EndIf}
        ${If} $5 S== "${COMPANY}"
          StrCpy $0 1
        ${EndIf}
      ${EndIf}
    ${EndIf}
    System::Free $2
  ${EndIf}
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $1
FunctionEnd

; Refuses a folder (/D=) that holds files and is not an earlier CartTorvanel installation, so that
; installing never overwrites another product's files. An earlier installation is one this product
; recorded: the folder its Installed-apps entry names, or one that holds its own uninstaller (which
; is all that an in-place uninstall leaves). A file called CartTorvanel.exe is not such a record.
Function CheckFolder
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 == $INSTDIR
  ${OrIfNot} ${FileExists} "$INSTDIR\*.*"
    Return
  ${EndIf}
  Call OwnUninstallerHere
  ${If} $0 == 1
    Return
  ${EndIf}
  FindFirst $0 $1 "$INSTDIR\*.*"
  ${Do}
    ${If} $1 != "."
    ${AndIf} $1 != ".."
      ${Break}
    ${EndIf}
    FindNext $0 $1
  ${Loop}
  FindClose $0
  ${If} $1 == ""
    Return
  ${EndIf}
  MessageBox MB_OK|MB_ICONSTOP "The folder $INSTDIR already holds other files.$\r$\n$\r$\n\
    ${PRODUCT_NAME} is installed only into an empty folder or over an earlier ${PRODUCT_NAME}." /SD IDOK
  SetErrorLevel ${EXIT_FOLDER_NOT_OURS}
  Quit
FunctionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CLOSEAPP" $1
  ${IfNot} ${Errors}
    StrCpy $CloseProgram 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/ALLOWDOWNGRADE" $1
  ${IfNot} ${Errors}
    StrCpy $AllowDowngrade 1
  ${EndIf}

  Call CheckFolder
  ReadRegStr $InstalledVersion HKCU "${UNINSTALL_KEY}" "DisplayVersion"
  StrCpy $Verb "install"
  ${If} $InstalledVersion == "${PRODUCT_VERSION}"
    StrCpy $Verb "reinstall"
  ${ElseIf} $InstalledVersion != ""
    StrCpy $Verb "update"
    ${VersionCompare} $InstalledVersion "${PRODUCT_VERSION}" $0
    ${If} $0 == 1
      StrCpy $Verb "downgrade"
      ${If} $AllowDowngrade != 1
        ${If} ${Silent}
          SetErrorLevel ${EXIT_DOWNGRADE}
          Quit
        ${EndIf}
        MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "${PRODUCT_NAME} $InstalledVersion is \
          installed, which is newer than this ${PRODUCT_VERSION}.$\r$\n$\r$\nReplace it with the \
          older ${PRODUCT_VERSION}?" IDYES downgrade
        SetErrorLevel ${EXIT_DOWNGRADE}
        Quit
        downgrade:
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} ${Silent}
    Call EnsureNotRunning
  ${EndIf}

  Call RuntimeInstalled
  ${If} $0 == 1
    StrCpy $RuntimeMissing 0
    StrCpy $1 "The ${RUNTIME_NAME} that it needs is already on this PC."
  ${Else}
    StrCpy $RuntimeMissing 1
    StrCpy $1 "${PRODUCT_NAME} needs the ${RUNTIME_NAME}, which this PC lacks: Setup will \
      download it from Microsoft and install it."
  ${EndIf}
  ${If} $Verb == "install"
    StrCpy $WelcomeTitle "Install ${PRODUCT_NAME} ${PRODUCT_VERSION}"
    StrCpy $Verbing "Installing"
    StrCpy $Verbed "installed"
    StrCpy $2 "Setup will install ${PRODUCT_NAME} ${PRODUCT_VERSION} for you alone, into"
  ${ElseIf} $Verb == "reinstall"
    StrCpy $WelcomeTitle "Reinstall ${PRODUCT_NAME} ${PRODUCT_VERSION}"
    StrCpy $Verbing "Reinstalling"
    StrCpy $Verbed "reinstalled"
    StrCpy $2 "Setup will install ${PRODUCT_NAME} ${PRODUCT_VERSION} again, in"
  ${ElseIf} $Verb == "update"
    StrCpy $WelcomeTitle "Update ${PRODUCT_NAME} to ${PRODUCT_VERSION}"
    StrCpy $Verbing "Updating"
    StrCpy $Verbed "updated"
    StrCpy $2 "Setup will update ${PRODUCT_NAME} $InstalledVersion to ${PRODUCT_VERSION}, in"
  ${Else}
    StrCpy $WelcomeTitle "Downgrade ${PRODUCT_NAME} to ${PRODUCT_VERSION}"
    StrCpy $Verbing "Downgrading"
    StrCpy $Verbed "downgraded"
    ; As short as the update's line: at 100 % a longer one left "in" alone on a line. The title
    ; and the question before this page already say that it is the older version.
    StrCpy $2 "Setup will replace ${PRODUCT_NAME} $InstalledVersion with ${PRODUCT_VERSION}, in"
  ${EndIf}
  StrCpy $WelcomeText "$2$\r$\n$INSTDIR$\r$\n$\r$\n$1"
  ; Only over an earlier installation is there a sign-in to keep.
  ${If} $Verb != "install"
    StrCpy $WelcomeText "$WelcomeText$\r$\n$\r$\nYou stay signed in to the store."
  ${EndIf}
FunctionEnd

Function WelcomeShow
  ; The button says what the page offers: &Install, &Reinstall, &Update or &Downgrade.
  StrCpy $1 $Verb 1
  StrCpy $2 $Verb "" 1
  ${StrFilter} $1 "+" "" "" $1
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&$1$2"
FunctionEnd

Function WelcomeLeave
  Call EnsureNotRunning
FunctionEnd

Function FinishShow
  ${If} $RuntimeMissing == 1
    ${NSD_Uncheck} $mui.FinishPage.Run
    ShowWindow $mui.FinishPage.Run ${SW_HIDE}
    ; Where the start box was: Microsoft's page for the runtime, opened in the browser.
    ${NSD_CreateLink} 120u 110u 195u 10u "${RUNTIME_PAGE}"
    Pop $0
    SetCtlColors $0 "000080" "${MUI_BGCOLOR}"
    ${NSD_OnClick} $0 OpenRuntimePage
  ${EndIf}
FunctionEnd

Function OpenRuntimePage
  Pop $0
  ExecShell "open" "${RUNTIME_PAGE_URL}"
FunctionEnd

; Ends the installation with EXIT_PROGRAM_RUNNING when the last file operation failed. The files
; were found free just before, so only a program that grabbed one since gets here; the program is
; written first, so that nothing else has changed then either.
!macro STOP_IF_NOT_WRITTEN
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "A file of ${PRODUCT_NAME} is in use by another program, so \
      it could not be replaced.$\r$\n$\r$\nClose that program and run Setup again." /SD IDOK
    SetErrorLevel ${EXIT_PROGRAM_RUNNING}
    Quit
  ${EndIf}
!macroend

Section "${PRODUCT_NAME}" SecProgram
  SectionIn RO
  ; Again here, right before writing: the shopper may have started the program, or another program
  ; opened one of its files, while the wizard was open.
  Call EnsureNotRunning
  ; The uninstaller removes this folder too, if it made it and the uninstall leaves it empty.
  ${GetParent} "$INSTDIR" $0
  ${IfNot} ${FileExists} "$0\*.*"
    StrCpy $CreatedFolder $0
  ${EndIf}
  SetOutPath "$INSTDIR"
  ; Never NSIS's own Abort/Retry/Ignore: a file that cannot be written sets the error flag.
  SetOverwrite try
  ClearErrors
  File "/oname=${PROGRAM_FILE}" "${PROGRAM_EXE}"
  !insertmacro STOP_IF_NOT_WRITTEN
  WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"
  !insertmacro STOP_IF_NOT_WRITTEN

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${STORE_URL}"
  ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
  ${If} $CreatedFolder != ""
    WriteRegStr HKCU "${UNINSTALL_KEY}" "CreatedFolder" "$CreatedFolder"
  ${EndIf}
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Saves and restores what VerifyBootstrapper and the functions it calls use.
!macro PUSH_R
  Push $1
  Push $3
  Push $4
  Push $5
  Push $7
  Push $8
  Push $9
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
!macroend
!macro POP_R
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
  Pop $9
  Pop $8
  Pop $7
  Pop $5
  Pop $4
  Pop $3
  Pop $1
!macroend

; Leaves 1 in $0 when the file open as handle $6 (path $2) carries a valid Authenticode signature
; (WinVerifyTrust on that handle, revocation checked along the whole chain) whose signer is named
; exactly ${BOOTSTRAPPER_SIGNER} and whose chain ends at a Microsoft root, or, in a test build only,
; at the root whose SHA-256 is ${BOOTSTRAPPER_TEST_ROOT}.
Function VerifyBootstrapper
  StrCpy $0 0
  !insertmacro PUSH_R
  ; WINTRUST_FILE_INFO with the handle, then WINTRUST_DATA (x64 layouts; padding spelled out): no
  ; UI, WTD_REVOKE_WHOLECHAIN, file, WTD_STATEACTION_VERIFY so the signer can be read before the
  ; state is closed, WTD_REVOCATION_CHECK_CHAIN.
  System::Call '*(&w${NSIS_MAX_STRLEN} r2) p .R9'
  System::Call '*(i 32, i 0, p R9, p r6, p 0) p .R8'
  System::Call '*(i 80, i 0, p 0, p 0, i 2, i 1, i 1, i 0, p R8, i 1, i 0, p 0, p 0, i 0x40, i 0) p .R7'
  ; WINTRUST_ACTION_GENERIC_VERIFY_V2
  System::Call 'wintrust::WinVerifyTrust(p 0, g "{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}", p R7) i .R0'
  System::Call '*$R7(i, i, p, p, i, i, i, i, p, i, i, p .R1)'
  ${If} $R0 == 0
    System::Call 'wintrust::WTHelperProvDataFromStateData(p R1) p .R6'
    System::Call 'wintrust::WTHelperGetProvSignerFromChain(p R6, i 0, i 0, i 0) p .R2'
    ${If} $R2 P<> 0
      ; CRYPT_PROVIDER_SGNR: csCertChain, pasCertChain; CRYPT_PROVIDER_CERT: cbStruct, pCert.
      System::Call '*$R2(i, i, i, i .R3, p .R4)'
      System::Call '*$R4(i .R5, i, p .R6)'
      System::Call 'crypt32::CertGetNameStringW(p R6, i 4, i 0, p 0, w .R6, i ${NSIS_MAX_STRLEN}) i'
      ; The name exactly as it is spelled: S== counts case.
      ${If} $R6 S== "${BOOTSTRAPPER_SIGNER}"
      ${AndIf} $R3 > 1
        Call ChainNotRevoked
        ${If} $0 == 1
          Call RootAccepted
        ${EndIf}
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ; WTD_STATEACTION_CLOSE
  System::Call '*$R7(i, i, p, p, i, i, i, i, p, i 2)'
  System::Call 'wintrust::WinVerifyTrust(p 0, g "{00AAC56B-CD44-11d0-8CC2-00C04FC295EE}", p R7) i'
  System::Free $R7
  System::Free $R8
  System::Free $R9
  !insertmacro POP_R
FunctionEnd

; Asks CryptoAPI about the revocation of every certificate of the signer's chain below the root
; (pasCertChain $R4 of $R3 entries, $R5 bytes apart), each against its issuer, at the CRL or OCSP
; address it names. WinVerifyTrust was asked the same; asking again here refuses as well when that
; answer was not applied. $0: 1 when none is revoked and each could be checked.
Function ChainNotRevoked
  StrCpy $0 1
  StrCpy $R0 0
  IntOp $R1 $R3 - 1
  ${DoWhile} $R0 < $R1
    IntOp $R6 $R0 * $R5
    IntPtrOp $R6 $R4 + $R6
    System::Call '*$R6(i, i, p .R6)'
    IntOp $8 $R0 + 1
    IntOp $8 $8 * $R5
    IntPtrOp $8 $R4 + $8
    System::Call '*$8(i, i, p .r8)'
    ; CERT_REVOCATION_PARA with the issuer, CERT_REVOCATION_STATUS, the one-context array.
    System::Call '*(i 48, i 0, p r8, i 0, i 0, p 0, p 0, p 0) p .r8'
    System::Call '*(i 24, i 0, i 0, i 0, i 0, i 0) p .r9'
    System::Call '*(p R6) p .R6'
    ; X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, CERT_CONTEXT_REVOCATION_TYPE
    System::Call 'crypt32::CertVerifyRevocation(i 0x10001, i 1, i 1, p R6, i 0, p r8, p r9) i .r7'
    System::Free $R6
    System::Free $8
    System::Free $9
    ${If} $7 == 0
      StrCpy $0 0
      ${Break}
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
FunctionEnd

; $0: 1 when the signer's chain (the provider signer $R2) ends at a Microsoft root, checked by
; CERT_CHAIN_POLICY_MICROSOFT_ROOT with Microsoft's application root; in a test build also when the
; root's SHA-256 is ${BOOTSTRAPPER_TEST_ROOT}. A release never sets that.
Function RootAccepted
  StrCpy $0 0
  ; CRYPT_PROVIDER_SGNR.pChainContext
  System::Call '*$R2(i, i, i, i, p, i, i, p, i, i, p, p .R6)'
  System::Call '*(i 12, i 0x20000, p 0) p .r8'
  System::Call '*(i 24, i 0, i 0, i 0, p 0) p .r9'
  System::Call 'crypt32::CertVerifyCertificateChainPolicy(p 7, p R6, p r8, p r9) i .R0'
  System::Call '*$9(i, i .R1)'
  System::Free $8
  System::Free $9
  ${If} $R0 <> 0
  ${AndIf} $R1 == 0
    StrCpy $0 1
    Return
  ${EndIf}
  !ifdef BOOTSTRAPPER_TEST_ROOT
    ; The last entry of pasCertChain; CERT_CONTEXT: pbCertEncoded, cbCertEncoded.
    IntOp $R6 $R3 - 1
    IntOp $R6 $R6 * $R5
    IntPtrOp $R6 $R4 + $R6
    System::Call '*$R6(i, i, p .R6)'
    System::Call '*$R6(i, i, p .r8, i .r9)'
    System::Call '*(&i1 32) p .R6'
    System::Call 'crypt32::CryptHashCertificate2(w "SHA256", i 0, p 0, p r8, i r9, p R6, *i 32) i .R0'
    StrCpy $8 ""
    ${If} $R0 <> 0
      ${For} $R0 0 31
        IntPtrOp $R1 $R6 + $R0
        System::Call '*$R1(&i1 .R1)'
        IntOp $R1 $R1 & 0xFF
        IntFmt $R1 "%02x" $R1
        StrCpy $8 "$8$R1"
      ${Next}
    ${EndIf}
    System::Free $R6
    ${If} $8 == "${BOOTSTRAPPER_TEST_ROOT}"
      StrCpy $0 1
    ${EndIf}
  !endif
FunctionEnd

; Downloads the bootstrapper, verifies it and runs it. The run goes by the file's path, so that
; path must keep naming the file that was checked: from before the download until the run has
; ended, the folder it lies in and every folder above it are held open without FILE_SHARE_DELETE
; (none of them can be renamed or moved away, so no other folder can take their place), and the
; file itself with a handle that denies writing and deleting. Other programs still read and write
; in those folders. $3: what went wrong, in words, when $0 is not 1.
Function BringRuntime
  Push $4
  Push $5
  Push "|"
  ; FILE_LIST_DIRECTORY (an access that sharing applies to), FILE_SHARE_READ | FILE_SHARE_WRITE,
  ; OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS; up to the drive, whose root cannot be renamed.
  StrCpy $4 $PLUGINSDIR
  ${Do}
    System::Call 'kernel32::CreateFileW(w r4, i 1, i 3, p 0, i 3, i 0x02000000, p 0) p .r5'
    ${If} $5 P= -1
    ${AndIf} $4 == $PLUGINSDIR
      StrCpy $0 0
      StrCpy $3 "Setup could not protect its download folder from other programs."
      Goto release
    ${EndIf}
    ${If} $5 P<> -1
      Push $5
    ${EndIf}
    ${GetParent} $4 $4
    StrLen $5 $4
  ${LoopWhile} $5 > 2
  Call BringRuntimeInHeldFolder
  release:
  ${Do}
    Pop $5
    ${If} $5 == "|"
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r5)'
  ${Loop}
  Pop $5
  Pop $4
FunctionEnd

Function BringRuntimeInHeldFolder
  StrCpy $0 0
  ; A fresh folder of its own, so nothing planted in %TEMP% can stand in for the download.
  StrCpy $2 "$PLUGINSDIR\MicrosoftEdgeWebview2Setup.exe"
  Delete $2
  System::Call 'urlmon::URLDownloadToFileW(p 0, w "${BOOTSTRAPPER_URL}", w r2, i 0, p 0) i .r1'
  ${If} $1 != 0
    IntFmt $1 "0x%08X" $1
    ; INET_E_CANNOT_CONNECT, _RESOURCE_NOT_FOUND, _DATA_NOT_AVAILABLE, _DOWNLOAD_FAILURE,
    ; _CONNECTION_TIMEOUT, and WinINet's name-not-resolved, cannot-connect and timeout.
    ${If} $1 == 0x800C0004
    ${OrIf} $1 == 0x800C0005
    ${OrIf} $1 == 0x800C0007
    ${OrIf} $1 == 0x800C0008
    ${OrIf} $1 == 0x800C000B
    ${OrIf} $1 == 0x80072EE7
    ${OrIf} $1 == 0x80072EFD
    ${OrIf} $1 == 0x80072EE2
      StrCpy $3 "This PC could not reach Microsoft's download server. Check that it is connected \
        to the internet."
    ${Else}
      StrCpy $3 "Microsoft's download server refused the download."
    ${EndIf}
    Return
  ${EndIf}
  ; GENERIC_READ, FILE_SHARE_READ only, OPEN_EXISTING. A scanner may still be reading or writing
  ; the fresh file: try again for up to 3 s.
  StrCpy $1 0
  ${Do}
    System::Call 'kernel32::CreateFileW(w r2, i 0x80000000, i 1, p 0, i 3, i 0, p 0) p .r6'
    ${If} $6 P<> -1
    ${OrIf} $1 >= 30
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${Loop}
  ${If} $6 P= -1
    StrCpy $3 "The download could not be opened: another program is using it."
    Return
  ${EndIf}
  Call VerifyBootstrapper
  ${If} $0 != 1
    StrCpy $3 "The download does not carry a trusted signature of ${BOOTSTRAPPER_SIGNER}, so Setup \
      did not run it."
  ${Else}
    DetailPrint "Installing the ${RUNTIME_NAME}..."
    StrCpy $0 0
    ClearErrors
    ExecWait '"$2" /silent /install' $1
    ${If} ${Errors}
      StrCpy $3 "Microsoft's installer for it could not be started."
    ${ElseIf} $1 != 0
      StrCpy $3 "Microsoft's installer for it stopped with an error (code $1)."
    ${Else}
      StrCpy $0 1
    ${EndIf}
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r6)'
  Delete $2
FunctionEnd

; Asks whether to try the runtime again, $3 saying why it failed, with buttons that say what they
; do (a task dialog: a message box's buttons are only Retry and Cancel). $0: 1 to retry.
Function AskRetryRuntime
  Push $1
  Push $2
  Push $4
  Push $5
  Push $6
  Push $7
  Push $8
  StrCpy $0 "${PRODUCT_NAME} ${PRODUCT_VERSION} Setup"
  System::Call '*(&w${NSIS_MAX_STRLEN} r0) p .r4'
  StrCpy $0 "Setup could not install the ${RUNTIME_NAME}, which ${PRODUCT_NAME} needs."
  System::Call '*(&w${NSIS_MAX_STRLEN} r0) p .r5'
  StrCpy $0 "$3$\n$\n${PRODUCT_NAME} is installed all the same; without the runtime it cannot show \
    the store yet, and the last page says where Microsoft offers it."
  System::Call '*(&w${NSIS_MAX_STRLEN} r0) p .r6'
  StrCpy $0 "&Retry"
  System::Call '*(&w32 r0) p .r7'
  StrCpy $0 "&Continue without it"
  System::Call '*(&w32 r0) p .r8'
  ; TASKDIALOG_BUTTON x2, then TASKDIALOGCONFIG, both packed (1-byte alignment, as commctrl.h
  ; declares them): TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW, the warning
  ; icon, Retry as the default, 250 dialog units wide so that the longer button has room.
  System::Call '*(i 1001, p r7, i 1002, p r8) p .r1'
  System::Call '*(i 160, p $HWNDPARENT, p 0, i 0x1008, i 0, p r4, p 65535, p r5, p r6, i 2, p r1, \
    i 1001, i 0, p 0, i 0, p 0, p 0, p 0, p 0, p 0, p 0, p 0, p 0, i 250) p .r2'
  StrCpy $0 0
  System::Call 'comctl32::TaskDialogIndirect(p r2, *i .r0, p 0, p 0) i .r3'
  ${If} $3 != 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Setup could not install the ${RUNTIME_NAME}, \
      which ${PRODUCT_NAME} needs.$\r$\n$\r$\nChoose Retry to try again, or Cancel to continue \
      without it." IDCANCEL +2
    StrCpy $0 1001
  ${EndIf}
  ${If} $0 == 1001
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
  System::Free $2
  System::Free $1
  System::Free $8
  System::Free $7
  System::Free $6
  System::Free $5
  System::Free $4
  Pop $8
  Pop $7
  Pop $6
  Pop $5
  Pop $4
  Pop $2
  Pop $1
FunctionEnd

; Runs after the program is in place, so that a failure here still leaves it installed: it then
; shows its own missing-runtime dialog with the download link.
Section "-WebView2 runtime" SecRuntime
  Call RuntimeInstalled
  ${If} $0 == 1
    StrCpy $RuntimeMissing 0
    Return
  ${EndIf}
  InitPluginsDir
  retry:
  DetailPrint "Downloading the ${RUNTIME_NAME} from Microsoft..."
  Call BringRuntime
  ${If} $0 == 1
    StrCpy $RuntimeMissing 0
    Return
  ${EndIf}
  ${IfNot} ${Silent}
    Call AskRetryRuntime
    ${If} $0 == 1
      Goto retry
    ${EndIf}
  ${EndIf}
  StrCpy $RuntimeMissing 1
  SetErrorLevel ${EXIT_RUNTIME_NOT_INSTALLED}
SectionEnd

Section "-Finish texts"
  ${If} $Verb == "install"
    StrCpy $0 "${PRODUCT_NAME} ${PRODUCT_VERSION} is installed."
  ${ElseIf} $Verb == "reinstall"
    StrCpy $0 "${PRODUCT_NAME} ${PRODUCT_VERSION} is installed again."
  ${Else}
    StrCpy $0 "${PRODUCT_NAME} is $Verbed to ${PRODUCT_VERSION}."
  ${EndIf}
  ${If} $RuntimeMissing == 1
    StrCpy $FinishTitle "${PRODUCT_NAME} is installed, but needs the runtime"
    StrCpy $FinishText "$0 Before it can show the store it still needs the ${RUNTIME_NAME}: run \
      this Setup again when this PC is online, or get it from Microsoft's page:"
  ${Else}
    StrCpy $FinishTitle "${PRODUCT_NAME} is ready"
    StrCpy $FinishText "$0 You find it in the Start menu."
  ${EndIf}
SectionEnd

; The uninstaller's only question, on its first page.
Function un.ConfirmPage
  !insertmacro MUI_HEADER_TEXT "Uninstall ${PRODUCT_NAME}" "Remove ${PRODUCT_NAME} from this PC."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "${PRODUCT_NAME}, its Start-menu entry and its entry in \
    Installed apps will be removed. Your sign-in, cookies and cache stay, so that a later install \
    finds you signed in, unless you tick the box."
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 12u "Also remove my sign-in, cookies and cache"
  Pop $RemoveDataBox
  ${If} $RemoveData == 1
    ${NSD_Check} $RemoveDataBox
  ${EndIf}
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:&Uninstall"
  nsDialogs::Show
FunctionEnd

Function un.ConfirmLeave
  ${NSD_GetState} $RemoveDataBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
  Call un.EnsureNotRunning
FunctionEnd

; Opens the entry $R0 itself, never what a link names (FILE_FLAG_OPEN_REPARSE_POINT), as $R2 with
; its attributes in $R3, and sorts it into $R6: 1 a junction or symbolic link, 2 a folder, 3 a file,
; 0 neither to touch nor open: it could not be opened, or the system reached it through a link that
; it did not report (its full name, $R4, is not the one expected, $R1).
!macro OPEN_ENTRY
  StrCpy $R6 0
  ; DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, any sharing, OPEN_EXISTING,
  ; FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS
  System::Call 'kernel32::CreateFileW(w R0, i 0x00010180, i 7, p 0, i 3, i 0x02200000, p 0) p .R2'
  ${If} $R2 P<> -1
    ; FILE_ATTRIBUTE_TAG_INFO
    System::Call '*(i 0, i 0) p .R5'
    System::Call 'kernel32::GetFileInformationByHandleEx(p R2, i 9, p R5, i 8) i .R4'
    System::Call '*$R5(i .R3)'
    System::Free $R5
    ${If} $R4 <> 0
      System::Call 'kernel32::GetFinalPathNameByHandleW(p R2, w .R4, i ${NSIS_MAX_STRLEN}, i 0) i .R5'
      IntOp $R6 $R3 & 0x400
      ${If} $R6 <> 0
        StrCpy $R6 1
      ${ElseIf} $R5 = 0
      ${OrIf} $R4 != $R1
        StrCpy $R6 0
      ${Else}
        IntOp $R6 $R3 & 0x10
        ${If} $R6 <> 0
          StrCpy $R6 2
        ${Else}
          StrCpy $R6 3
        ${EndIf}
      ${EndIf}
    ${EndIf}
    ${If} $R6 = 0
      System::Call 'kernel32::CloseHandle(p R2)'
    ${EndIf}
  ${EndIf}
!macroend

; Removes the file or folder at the path on the top of the stack, whose full name as the system
; gives it must be the string under it ("" for "\\?\" and the path), with everything inside it,
; never following a link: a junction or symbolic link is removed as itself, through a handle on
; the link, and an entry that the system reached through a link it did not report is left where
; it is. (NSIS's RMDir /r follows junctions into whatever folder they name.) Each entry is checked
; again on the handle that deletes it, so what is deleted is what was checked.
Function un.RemoveTree
  Exch $R0
  Exch
  Exch $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  ${If} $R1 == ""
    StrCpy $R1 "\\?\$R0"
  ${EndIf}
  !insertmacro OPEN_ENTRY
  ${If} $R6 = 2
    ; Listing a folder needs it open without a handle that may delete it.
    System::Call 'kernel32::CloseHandle(p R2)'
    FindFirst $R5 $R6 "$R0\*"
    ${DoWhile} $R6 != ""
      ${If} $R6 != "."
      ${AndIf} $R6 != ".."
        Push "$R4\$R6"
        Push "$R0\$R6"
        Call un.RemoveTree
      ${EndIf}
      FindNext $R5 $R6
    ${Loop}
    FindClose $R5
    !insertmacro OPEN_ENTRY
  ${EndIf}
  ${If} $R6 <> 0
    ; FILE_BASIC_INFO without FILE_ATTRIBUTE_READONLY, which would refuse the deletion.
    IntOp $R5 $R3 & 1
    ${If} $R5 <> 0
      IntOp $R5 $R3 & 0xFFFFFFFE
      ${If} $R5 = 0
        StrCpy $R5 0x80
      ${EndIf}
      System::Call '*(l 0, l 0, l 0, l 0, i R5, i 0) p .R5'
      System::Call 'kernel32::SetFileInformationByHandle(p R2, i 0, p R5, i 40) i'
      System::Free $R5
    ${EndIf}
    ; FileDispositionInfo: gone when this handle closes (a folder only once it is empty).
    System::Call 'kernel32::SetFileInformationByHandle(p R2, i 4, *i 1, i 4) i'
    System::Call 'kernel32::CloseHandle(p R2)'
  ${EndIf}
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

; The uninstaller runs from a copy of itself in %TEMP%\~nsu*.tmp, which cannot delete itself while
; it runs, and Windows lets only administrators mark a file for removal at the next restart. A
; hidden cmd.exe deletes it once this process has ended: it first reads from a pipe whose writing
; end only this process holds, which ends when the process does, however it ends; then it deletes
; the copy and its folder, and tries once more two seconds later in case Windows had not yet let
; go of the ended program's file.
Function un.RemoveOwnCopy
  ${GetFileName} $EXEDIR $0
  StrCpy $1 $0 4
  StrCpy $2 $0 "" -4
  ${If} $1 != "~nsu"
  ${OrIf} $2 != ".tmp"
  ${OrIf} $EXEDIR == $INSTDIR
    Return
  ${EndIf}
  ; SECURITY_ATTRIBUTES with an inheritable handle: the reading end goes to cmd.exe; the writing
  ; end is made not inheritable, so that no other process keeps the pipe open.
  System::Call '*(i 24, i 0, p 0, i 1, i 0) p .r3'
  System::Call 'kernel32::CreatePipe(*p .r1, *p .r2, p r3, i 0) i .r0'
  System::Free $3
  ${If} $0 = 0
    Return
  ${EndIf}
  System::Call 'kernel32::SetHandleInformation(p r2, i 1, i 0) i'
  ; STARTUPINFOW with STARTF_USESTDHANDLES (x64 layout), PROCESS_INFORMATION.
  System::Call '*(i 104, i 0, p 0, p 0, p 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0, i 0x100, &i2 0, \
    &i2 0, i 0, p 0, p r1, p 0, p 0) p .r3'
  System::Call '*(p 0, p 0, i 0, i 0) p .r4'
  ; The paths reach cmd.exe through its environment and delayed expansion, never through its
  ; command line: a user or folder name with % or & in it is then a name, not part of the command.
  ; No parenthesised blocks: Wine's cmd.exe parses them differently.
  System::Call 'kernel32::SetEnvironmentVariableW(w "CARTTORVANEL_COPY", w "$EXEPATH") i'
  System::Call 'kernel32::SetEnvironmentVariableW(w "CARTTORVANEL_COPY_DIR", w "$EXEDIR") i'
  StrCpy $0 `"$SYSDIR\cmd.exe" /d /q /v:on /s /c "set /p _= & del /f /q "!CARTTORVANEL_COPY!" 2>nul & \
    rmdir "!CARTTORVANEL_COPY_DIR!" 2>nul & ping -n 3 127.0.0.1 >nul & del /f /q "!CARTTORVANEL_COPY!" \
    2>nul & rmdir "!CARTTORVANEL_COPY_DIR!" 2>nul"`
  ; CREATE_NO_WINDOW; started in System32 so that it holds no folder of ours open.
  System::Call 'kernel32::CreateProcessW(p 0, w r0, p 0, p 0, i 1, i 0x08000000, p 0, w "$SYSDIR", \
    p r3, p r4) i .r0'
  ${If} $0 <> 0
    System::Call '*$4(p .r5, p .r6)'
    System::Call 'kernel32::CloseHandle(p r5)'
    System::Call 'kernel32::CloseHandle(p r6)'
  ${EndIf}
  System::Free $3
  System::Free $4
  System::Call 'kernel32::CloseHandle(p r1)'
  ; The writing end stays open on purpose until this process ends.
FunctionEnd

Section "un.${PRODUCT_NAME}" SecUnProgram
  Call un.EnsureNotRunning
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "CreatedFolder"
  ; Only what the installer put here: a file the shopper left in the folder keeps it alive.
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${PROGRAM_FILE}"
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  RMDir "$INSTDIR"
  ; The folder above, when the installer made it and nothing else is in it now.
  ${GetParent} "$INSTDIR" $2
  ${If} $1 != ""
  ${AndIf} $1 == $2
    RMDir $1
  ${EndIf}
  ; The program's own per-user folder, made by the web view; it holds nothing else.
  ${If} $RemoveData == 1
    Push ""
    Push "${WEB_DATA_DIR}"
    Call un.RemoveTree
    StrCpy $FinishText "${PRODUCT_NAME} and your sign-in, cookies and cache have been removed \
      from this PC."
  ${Else}
    StrCpy $FinishText "${PRODUCT_NAME} has been removed from this PC. Your sign-in, cookies \
      and cache were kept for a later install."
  ${EndIf}
SectionEnd

Function un.onInit
  Call un.RemoveOwnCopy
  ; /REMOVEDATA: also remove the web data folder (sign-in, cookies, cache); /CLOSEAPP: close a
  ; running CartTorvanel in a silent uninstall.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/CLOSEAPP" $1
  ${IfNot} ${Errors}
    StrCpy $CloseProgram 1
  ${EndIf}
  ${If} ${Silent}
    Call un.EnsureNotRunning
  ${EndIf}
FunctionEnd
