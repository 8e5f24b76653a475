; A sample setup that fetches its payload with quorvane-fetch through the QuorvaneFetch plugin.
; Built by build_sample_setup.py beside it, which passes:
;   FETCHER         the quorvane-fetch.exe to bundle
;   PAYLOAD_DIGEST  its payload's SHA-256 (names the cache directory)
;   DOWNLOAD_URL    the URL this setup was made for; the bundled fetcher must permit exactly it
;   PLUGIN_DIR      the folder that holds amd64-unicode\QuorvaneFetch.dll
;   OUTFILE         the setup to write
Unicode true
Target amd64-unicode
!addplugindir /amd64-unicode "${PLUGIN_DIR}\amd64-unicode"

Name "Quorvane"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
; Under Program Files, where only administrators may change the fetcher before it runs elevated.
InstallDir "$PROGRAMFILES64\Quorvane"
ShowInstDetails show

Page instfiles

!define CACHE_DIR "$APPDATA\Quorvane\InstallerCache\${PAYLOAD_DIGEST}"

; $1: the message of a step, for the page and for install.log in the install folder (a silent
; setup has no other place to say it).
Function Report
  DetailPrint "$1"
  FileOpen $9 "$INSTDIR\install.log" a
  FileSeek $9 0 END
  FileWrite $9 "$1$\r$\n"
  FileClose $9
FunctionEnd

; $0: the fetcher's exit code, $1: its message. Says what happened (a person who clicked Cancel
; knows already) and ends the setup with that exit code.
Function ShowFailure
  Call Report
  StrCmp $0 2 +2
    MessageBox MB_OK|MB_ICONSTOP "$1" /SD IDOK
  SetErrorLevel $0
  Quit
FunctionEnd

Section "Quorvane"
  SetShellVarContext all  ; $APPDATA is then ProgramData
  SetOutPath "$INSTDIR"
  File "/oname=$INSTDIR\quorvane-fetch.exe" "${FETCHER}"

  QuorvaneFetch::CheckUrl "$INSTDIR\quorvane-fetch.exe" "${DOWNLOAD_URL}"
  Pop $0
  Pop $1
  StrCmp $0 0 +2
    Call ShowFailure
  Call Report

  DetailPrint "Downloading the payload..."
  QuorvaneFetch::Download "$INSTDIR\quorvane-fetch.exe" "${PAYLOAD_DIGEST}"
  Pop $0
  Pop $1
  StrCmp $0 0 +2
    Call ShowFailure
  Call Report

  ; A real setup unpacks the archive here; the sample moves it into the install folder, in place
  ; of an earlier version's on a reinstall or an upgrade (Rename replaces nothing). The cache is
  ; removed only once the payload is there.
  ClearErrors
  Delete "$INSTDIR\payload.7z"
  Rename "${CACHE_DIR}\payload.7z" "$INSTDIR\payload.7z"
  IfErrors 0 +4
    StrCpy $0 5
    StrCpy $1 "The payload could not be moved into $INSTDIR: the verified payload stays in ${CACHE_DIR}."
    Call ShowFailure
  IfFileExists "$INSTDIR\payload.7z" +4
    StrCpy $0 5
    StrCpy $1 "The payload is not in $INSTDIR: the verified payload stays in ${CACHE_DIR}."
    Call ShowFailure

  QuorvaneFetch::Cleanup "$INSTDIR\quorvane-fetch.exe" "${PAYLOAD_DIGEST}"
  Pop $0
  Pop $1
  Call Report
  SetErrorLevel 0
SectionEnd
