; CartTorvanel's per-user installer: no elevation, %LOCALAPPDATA%\Programs\CartTorvanel, a Start-menu
; shortcut, an entry in Installed apps, and the WebView2 runtime when the machine lacks one.
;
; Built by installer/BuildInstaller.cmake, which passes every !define below that has no default
; (see installer/CMakeLists.txt for the build settings). Exit codes: see EXIT_* below and README.md.
;
; This file holds the definitions, the pages, the sections and .onInit; each job has a room of its
; own: running_program.nsh (held files, the program's windows, closing it), folder_checks.nsh (ours,
; empty, another product's), runtime.nsh (find, download, verify, run, ask again) and
; uninstaller.nsh (its page, removing the web data, removing its own copy); plugin/ is the
; installer's plug-in (the download's signature check, who holds a file).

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

; The installer's own plug-in (plugin/), staged by BuildInstaller.cmake.
!addplugindir /amd64-unicode "${STAGE}/plugins"
!ifndef BOOTSTRAPPER_TEST_ROOT
  !define BOOTSTRAPPER_TEST_ROOT ""
!endif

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
!define UNINSTALL_EXIT_DATA_LEFT 7      ; the uninstaller's own: removed, but some web data is still in use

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
Var RemoveItself        ; uninstaller: 1 when run in place by the Installed-apps entry (/ENTRY)
Var RemovedFrom         ; and the folder in %TEMP% that its file was moved to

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

; The rooms (see the top of this file).
!include "${__FILEDIR__}/running_program.nsh"
!include "${__FILEDIR__}/folder_checks.nsh"
!include "${__FILEDIR__}/runtime.nsh"
!include "${__FILEDIR__}/uninstaller.nsh"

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

; Moves the file just written, $0, to the name on the stack, replacing what is there (the name
; itself, be it a link); on failure deletes it and sets the error flag.
Function PutInPlace
  Exch $1
  ${IfNot} ${Errors}
    ; MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH
    System::Call 'kernel32::MoveFileExW(w r0, w r1, i 9) i .r1'
    ${If} $1 = 0
      SetErrors
    ${EndIf}
  ${EndIf}
  ${If} ${Errors}
    Delete $0
  ${EndIf}
  Pop $1
FunctionEnd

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
  ; Each file is written into a new file of its own and then put in place of the old one, which
  ; replaces the name, never writes through it: an old file that is a hard or symbolic link keeps
  ; what it links to as it was.
  ClearErrors
  GetTempFileName $0 "$INSTDIR"
  !insertmacro STOP_IF_NOT_WRITTEN
  File "/oname=$0" "${PROGRAM_EXE}"
  Push "$INSTDIR\${PROGRAM_FILE}"
  Call PutInPlace
  !insertmacro STOP_IF_NOT_WRITTEN
  GetTempFileName $0 "$INSTDIR"
  !insertmacro STOP_IF_NOT_WRITTEN
  WriteUninstaller "$0"
  Push "$INSTDIR\${UNINSTALLER_FILE}"
  Call PutInPlace
  !insertmacro STOP_IF_NOT_WRITTEN

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${PROGRAM_FILE}" "" "$INSTDIR\${PROGRAM_FILE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
  ; Run in place, so that the process Windows waits for ends when the removal has (a copy in
  ; %TEMP% would return at once and leave the entry listed); it removes itself afterwards.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /ENTRY _?=$INSTDIR'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S /ENTRY _?=$INSTDIR'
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

Section "un.${PRODUCT_NAME}" SecUnProgram
  Call un.EnsureNotRunning
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "CreatedFolder"
  ; Only what the installer put here: a file the shopper left in the folder keeps it alive.
  Delete "${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  Delete "$INSTDIR\${PROGRAM_FILE}"
  ${If} $RemoveItself == 1
    Call un.LeaveInstallFolder
  ${EndIf}
  Delete "$INSTDIR\${UNINSTALLER_FILE}"
  RMDir "$INSTDIR"
  ; The folder above, when the installer made it and nothing else is in it now.
  ${GetParent} "$INSTDIR" $2
  ${If} $1 != ""
  ${AndIf} $1 == $2
    RMDir $1
  ${EndIf}
  ; The program's own per-user folder, made by the web view; it holds nothing else. What could not
  ; be removed is said, never "removed".
  ${If} $RemoveData == 1
    Call un.RemoveWebData
    ${If} $0 == 1
      StrCpy $FinishText "${PRODUCT_NAME} and your sign-in, cookies and cache have been removed \
        from this PC."
    ${Else}
      StrCpy $FinishText "${PRODUCT_NAME} has been removed from this PC, but not all of your \
        sign-in, cookies and cache: another program is still using some of them. What is left \
        is in:$\r$\n${WEB_DATA_DIR}"
      SetErrorLevel ${UNINSTALL_EXIT_DATA_LEFT}
    ${EndIf}
  ${Else}
    StrCpy $FinishText "${PRODUCT_NAME} has been removed from this PC. Your sign-in, cookies \
      and cache were kept for a later install."
  ${EndIf}
  ; Run in place by the Installed-apps entry: this uninstaller goes once it has ended, so that
  ; Windows, which waits for it, lists what is true when it ends.
  ${If} $RemoveItself == 1
    ${If} $1 == ""
    ${OrIf} $1 != $2
      StrCpy $2 $INSTDIR
    ${EndIf}
    StrCpy $1 $INSTDIR
    Call un.RemoveItselfAfterExit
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
  ; /ENTRY: run in place (_?=) by the Installed-apps entry; it removes itself once it has ended.
  ClearErrors
  ${GetOptions} $0 "/ENTRY" $1
  ${IfNot} ${Errors}
  ${AndIf} $EXEDIR == $INSTDIR
    StrCpy $RemoveItself 1
  ${EndIf}
  ${If} ${Silent}
    Call un.EnsureNotRunning
  ${EndIf}
FunctionEnd
