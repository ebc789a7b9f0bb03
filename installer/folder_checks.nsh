; The folder checks' room: whether the install folder is ours (an earlier installation), empty, or
; another product's, which is refused.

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
