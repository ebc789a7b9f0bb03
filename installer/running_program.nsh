; The running program's room: whether CartTorvanel's files can be replaced now (held by it or by
; another program), its windows, and closing it for the shopper; defined once for the installer and
; once for the uninstaller (the un. twins).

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
  Push $1
  ${DoWhile} $0 == 1
    ; Who holds it, by the names Windows' Restart Manager gives (as Windows Installer asks), or
    ; "that program (or CartTorvanel)" when it cannot say.
    CartTorvanelSetup::HolderNames "$HeldFile" "${PRODUCT_NAME}"
    Pop $1
    !if "${un}" == "un."
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Another program is using a file of \
        ${PRODUCT_NAME}, so it cannot be removed:$\r$\n$HeldFile$\r$\n$\r$\nClose $1, then \
        choose Retry. Cancel removes nothing." IDRETRY retry
    !else
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Another program is using a file of \
        ${PRODUCT_NAME}, so it cannot be replaced:$\r$\n$HeldFile$\r$\n$\r$\nClose $1, then \
        choose Retry. Cancel ends Setup and changes nothing." IDRETRY retry
    !endif
    Call ${un}StopInUse
    retry:
    Call ${un}FilesHeld
  ${Loop}
  Pop $1
FunctionEnd
!macroend
!insertmacro DEFINE_FILES_HELD ""
!insertmacro DEFINE_FILES_HELD "un."
