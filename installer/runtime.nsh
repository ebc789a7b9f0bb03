; The runtime's room: finding the WebView2 runtime, downloading Microsoft's bootstrapper into held
; folders, verifying its signature (the CartTorvanelSetup plug-in), running it, and asking again.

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
  ; The plug-in verifies the file open as $6 (WinVerifyTrust on that handle, revocation along the
  ; whole chain) and answers "run" only when its signer is named exactly ${BOOTSTRAPPER_SIGNER} and
  ; its chain ends at a Microsoft root, or, in a test build only, at the root whose SHA-256 is
  ; ${BOOTSTRAPPER_TEST_ROOT} (empty in a release).
  CartTorvanelSetup::VerifySignature "$6" "$2" "${BOOTSTRAPPER_SIGNER}" "${BOOTSTRAPPER_TEST_ROOT}"
  Pop $0
  ${If} $0 != "run"
    StrCpy $0 0
    StrCpy $3 "The download does not carry a trusted signature of ${BOOTSTRAPPER_SIGNER}, so Setup \
      did not run it."
  ${Else}
    ; Microsoft's installer says nothing while it works, for a minute or more: the page says so in
    ; words (the status line never shows ExecWait's raw command line; the longer words go where
    ; two lines fit, under the header) and the bar moves on its own meanwhile.
    DetailPrint "Installing the ${RUNTIME_NAME}..."
    Push "Microsoft's installer for the runtime can take a few minutes. Setup carries on by itself \
      when it is done."
    Call RuntimeProgressAlive
    StrCpy $0 0
    ClearErrors
    SetDetailsPrint none
    ExecWait '"$2" /silent /install' $1
    SetDetailsPrint both
    Call RuntimeProgressStill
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

; The instfiles page's bar (control 1004) as a marquee (PBS_MARQUEE, PBM_SETMARQUEE) while
; Microsoft's installer runs, whose progress nobody can read, and the words on the stack under the
; header; then back to a plain bar and the page's own subtitle.
Function RuntimeProgressAlive
  Exch $0
  Push $1
  ; The header's subtitle (1038).
  GetDlgItem $1 $HWNDPARENT 1038
  SendMessage $1 ${WM_SETTEXT} 0 "STR:$0"
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $0 $0 1004
  ${If} $0 P<> 0
    System::Call 'user32::GetWindowLongPtrW(p r0, i -16) p .r1'
    IntOp $1 $1 | 0x08
    System::Call 'user32::SetWindowLongPtrW(p r0, i -16, p r1)'
    SendMessage $0 0x40A 1 30
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

Function RuntimeProgressStill
  Push $0
  Push $1
  GetDlgItem $1 $HWNDPARENT 1038
  SendMessage $1 ${WM_SETTEXT} 0 "STR:Please wait while ${PRODUCT_NAME} is being $Verbed."
  FindWindow $0 "#32770" "" $HWNDPARENT
  GetDlgItem $0 $0 1004
  ${If} $0 P<> 0
    SendMessage $0 0x40A 0 0
    System::Call 'user32::GetWindowLongPtrW(p r0, i -16) p .r1'
    IntOp $1 $1 & 0xFFFFFFF7
    System::Call 'user32::SetWindowLongPtrW(p r0, i -16, p r1)'
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Asks whether to try the runtime again, $3 saying why it failed, with buttons that say what they
; do (the plug-in's task dialog: a message box's buttons are only Retry and Cancel; a message box
; all the same where Windows has no task dialog). $0: 1 to retry.
Function AskRetryRuntime
  CartTorvanelSetup::AskRetry "$HWNDPARENT" "${PRODUCT_NAME} ${PRODUCT_VERSION} Setup" \
    "Setup could not install the ${RUNTIME_NAME}, which ${PRODUCT_NAME} needs." \
    "$3$\n$\n${PRODUCT_NAME} is installed all the same; without the runtime it cannot show the \
    store yet, and the last page says where Microsoft offers it." \
    "&Retry" "&Continue without it"
  Pop $0
  ${If} $0 == ""
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Setup could not install the ${RUNTIME_NAME}, \
      which ${PRODUCT_NAME} needs.$\r$\n$\r$\nChoose Retry to try again, or Cancel to continue \
      without it." IDCANCEL +2
    StrCpy $0 "retry"
  ${EndIf}
  ${If} $0 == "retry"
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd
