; The benchmark's peer: a silent NSIS installer of the same folder as Ferry's.
; makensis -DCOMPRESSOR=zlib|bzip2 -DPAYLOAD=DIR -DOUTFILE=FILE silent.nsi
; Non-solid compression, as Ferry compresses each file on its own; ANSI, as Ferry's
; engine; an uninstaller is written like Ferry's.
Unicode false
SetCompressor ${COMPRESSOR}
Name "Ferry Bench NSIS"
OutFile "${OUTFILE}"
InstallDir "C:\Bench\Install"
RequestExecutionLevel user
SilentInstall silent
SilentUnInstall silent

Section "Files"
  SetOutPath "$INSTDIR"
  File /r "${PAYLOAD}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  RMDir /r "$INSTDIR"
SectionEnd
