; A setup of our own around the QuorvaneFetch plugin, for the plugin's rules that the sample does
; not reach: it holds inheritable handles of its own (a file, a named event, both ends of a
; pipe), calls the plugin with a stand-in in the fetcher's place and with wrong arguments, and
; writes one line for each call to LOG:
;   NAME|EXIT CODE|MESSAGE|WHAT LAY BELOW THE RESULTS|ran or not run
; where what lay below is the next string on the stack ("empty" for none) and "ran" says that the
; stand-in wrote REPORT. Built by tests/wine/test_lane_nsis_setup.py, which passes:
;   PLUGIN_DIR  the folder that holds amd64-unicode\QuorvaneFetch.dll
;   STAND_IN    the stand-in fetcher (tests/wine/stand_in_fetcher.cpp)
;   DIGEST      a payload digest
;   REPORT      where the stand-in writes its handle list (QF_STAND_IN_REPORT names it too)
;   LOG         the file for the lines above
;   OUTFILE     the setup to write
Unicode true
Target amd64-unicode
!addplugindir /amd64-unicode "${PLUGIN_DIR}\amd64-unicode"

Name "Plugin calls"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$TEMP\plugin-calls"
Page instfiles

; Writes the line for call $R9 from $0 and $1 (the results) and what lies below them.
Function LogCall
  ClearErrors
  Pop $2
  IfErrors 0 +2
    StrCpy $2 "empty"
  StrCpy $3 "not run"
  IfFileExists "${REPORT}" 0 +2
    StrCpy $3 "ran"
  FileOpen $9 "${LOG}" a
  FileSeek $9 0 END
  FileWrite $9 "$R9|$0|$1|$2|$3$\r$\n"
  FileClose $9
FunctionEnd

Section "Calls"
  ; Handles of the setup's own, made inheritable as a setup or another plugin may make them.
  FileOpen $8 "$TEMP\held-by-the-setup.txt" w
  System::Call 'kernel32::SetHandleInformation(p r8, i 1, i 1)'
  System::Call 'kernel32::CreateEventW(p 0, i 1, i 0, w "QuorvaneHeldByTheSetup") p .r7'
  System::Call 'kernel32::SetHandleInformation(p r7, i 1, i 1)'
  System::Call 'kernel32::CreatePipe(*p .r5, *p .r6, p 0, i 0)'
  System::Call 'kernel32::SetHandleInformation(p r5, i 1, i 1)'
  System::Call 'kernel32::SetHandleInformation(p r6, i 1, i 1)'

  ; 64 fullwidth digits one (U+FF11).
  IntFmt $R0 "%c" 0xFF11
  StrCpy $R1 ""
  StrCpy $R2 0
  fill:
    StrCpy $R1 "$R1$R0"
    IntOp $R2 $R2 + 1
    IntCmp $R2 64 0 fill

  Delete "${REPORT}"
  StrCpy $R9 "fullwidth digest"
  Push "below"
  QuorvaneFetch::Download "${STAND_IN}" "$R1"
  Pop $0
  Pop $1
  Call LogCall

  Delete "${REPORT}"
  StrCpy $R9 "fullwidth cleanup"
  Push "below"
  QuorvaneFetch::Cleanup "${STAND_IN}" "$R1"
  Pop $0
  Pop $1
  Call LogCall

  ; No arguments over one string of the script's own: the string stays.
  Delete "${REPORT}"
  StrCpy $R9 "no arguments"
  Push "below"
  QuorvaneFetch::Download
  Pop $0
  Pop $1
  Call LogCall

  ; The stand-in exits 0 without a line: no completion reported.
  Delete "${REPORT}"
  StrCpy $R9 "download"
  Push "below"
  QuorvaneFetch::Download "${STAND_IN}" "${DIGEST}"
  Pop $0
  Pop $1
  Call LogCall

  ; Each call left exactly its two results over the one string pushed before it.
  StrCpy $R9 "end"
  Rename "${REPORT}" "${REPORT}.kept"  ; for the test, and out of the way of the line below
  StrCpy $0 ""
  StrCpy $1 ""
  Call LogCall

  FileClose $8
  System::Call 'kernel32::CloseHandle(p r7)'
  System::Call 'kernel32::CloseHandle(p r5)'
  System::Call 'kernel32::CloseHandle(p r6)'
  SetErrorLevel 0
SectionEnd
