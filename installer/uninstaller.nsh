; The uninstaller's room: its page, removing the web data without following links, and removing
; its own copy once it has ended.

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

; Removes the web data folder (sign-in, cookies, cache) without following links, and says whether
; it is gone: $0 is 1 when nothing of it is left. A browser process of the runtime may hold its
; files for a few seconds after the program has closed, so it tries again for up to 5 s; a file
; that another program keeps open without sharing its deletion stays, and is said to stay.
Function un.RemoveWebData
  Push $1
  StrCpy $1 0
  ${Do}
    Push ""
    Push "${WEB_DATA_DIR}"
    Call un.RemoveTree
    ${IfNot} ${FileExists} "${WEB_DATA_DIR}\*.*"
    ${OrIf} $1 >= 10
      ${Break}
    ${EndIf}
    Sleep 500
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $0 1
  ${If} ${FileExists} "${WEB_DATA_DIR}\*.*"
    StrCpy $0 0
  ${EndIf}
  Pop $1
FunctionEnd

; The uninstaller runs from a copy of itself in %TEMP%\~nsu*.tmp, which cannot delete itself while
; it runs, and Windows lets only administrators mark a file for removal at the next restart. The
; same holds for the uninstaller that the Installed-apps entry runs in place (/ENTRY, so that
; Windows waits for the removal itself). RemoveAfterExit deletes such a file ($0), its folder ($1)
; and the folder above ($2, when that may go too; else $1 again), each only once empty, after this
; process has ended.
Function un.RemoveOwnCopy
  ${GetFileName} $EXEDIR $0
  StrCpy $1 $0 4
  StrCpy $2 $0 "" -4
  ${If} $1 != "~nsu"
  ${OrIf} $2 != ".tmp"
  ${OrIf} $EXEDIR == $INSTDIR
    Return
  ${EndIf}
  StrCpy $0 $EXEPATH
  StrCpy $1 $EXEDIR
  StrCpy $2 $EXEDIR
  Call un.RemoveAfterExit
FunctionEnd

; Run in place (/ENTRY), the uninstaller moves its own file out of the install folder, into a new
; folder of its own in %TEMP% (Windows lets a running program's file be moved on its volume, never
; deleted), so that the install folder can go now and a new installation there right after is
; never touched by what deletes this file later. $RemovedFrom: that folder, or "" when the file
; could not be moved (%TEMP% on another volume): it then stays in the install folder until this
; process has ended.
Function un.LeaveInstallFolder
  StrCpy $RemovedFrom ""
  GetTempFileName $0
  Delete $0
  CreateDirectory $0
  ; No MOVEFILE_COPY_ALLOWED: a running program's file can only be renamed.
  System::Call 'kernel32::MoveFileExW(w "$EXEPATH", w "$0\${UNINSTALLER_FILE}", i 0) i .r3'
  ${If} $3 <> 0
    StrCpy $RemovedFrom $0
  ${Else}
    RMDir $0
  ${EndIf}
  ; Not the install folder as the current one, which would keep it.
  SetOutPath $TEMP
FunctionEnd

; After LeaveInstallFolder: deletes this uninstaller's file and its folder in %TEMP% once this
; process has ended, or, when it could not leave, the file in the install folder ($1), the install
; folder and the folder above ($2), each only if empty.
Function un.RemoveItselfAfterExit
  ${If} $RemovedFrom != ""
    StrCpy $0 "$RemovedFrom\${UNINSTALLER_FILE}"
    StrCpy $1 $RemovedFrom
    StrCpy $2 $RemovedFrom
  ${Else}
    StrCpy $0 "$1\${UNINSTALLER_FILE}"
  ${EndIf}
  Call un.RemoveAfterExit
FunctionEnd

; A hidden cmd.exe does the deleting: it first reads from a pipe whose writing end only this
; process holds, which ends when the process does, however it ends; then it deletes the file and
; its folders, and, when the file is still there (Windows had not yet let go of the ended
; program's file), tries once more two seconds later.
Function un.RemoveAfterExit
  ; The paths reach cmd.exe through its environment and delayed expansion, never through its
  ; command line: a user or folder name with % or & in it is then a name, not part of the command.
  ; No parenthesised blocks: Wine's cmd.exe parses them differently.
  System::Call 'kernel32::SetEnvironmentVariableW(w "CARTTORVANEL_COPY", w r0) i'
  System::Call 'kernel32::SetEnvironmentVariableW(w "CARTTORVANEL_COPY_DIR", w r1) i'
  System::Call 'kernel32::SetEnvironmentVariableW(w "CARTTORVANEL_COPY_PARENT", w r2) i'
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
  ; The second try only when the first left the file: "if exist" takes the rest of the line as
  ; what it runs (in Wine's cmd.exe too), so a file of the same name that a new installation writes
  ; after a first try that worked is never touched.
  StrCpy $0 `"$SYSDIR\cmd.exe" /d /q /v:on /s /c "set /p _= & del /f /q "!CARTTORVANEL_COPY!" 2>nul & \
    rmdir "!CARTTORVANEL_COPY_DIR!" 2>nul & rmdir "!CARTTORVANEL_COPY_PARENT!" 2>nul & \
    if exist "!CARTTORVANEL_COPY!" ping -n 3 127.0.0.1 >nul & del /f /q "!CARTTORVANEL_COPY!" 2>nul & \
    rmdir "!CARTTORVANEL_COPY_DIR!" 2>nul & rmdir "!CARTTORVANEL_COPY_PARENT!" 2>nul"`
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
