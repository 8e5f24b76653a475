; Calls QuorvaneFetchInno.dll as a script may, from InitializeSetup, and writes each answer as
; NAME|CODE|SENTENCE to LOG; tests/wine/test_lane_inno_setup.py compiles and runs it. Defines:
; PLUGIN_DLL, FETCHER (an installed fetcher of that DLL), DIGEST, LOG, OUTPUT_DIR, OUTPUT_NAME.
; It installs nothing: InitializeSetup ends the setup.
[Setup]
AppName=Quorvane calls
AppVersion=1
DefaultDirName={autopf}\Quorvane calls
PrivilegesRequired=admin
Uninstallable=no
OutputDir={#OUTPUT_DIR}
OutputBaseFilename={#OUTPUT_NAME}

[Files]
Source: "{#PLUGIN_DLL}"; Flags: dontcopy

[Code]
function QfDownload(Fetcher, Digest: String; OnProgress: Longword): Integer;
  external 'Download@files:QuorvaneFetchInno.dll stdcall';
function QfCleanup(Fetcher, Digest: String): Integer;
  external 'Cleanup@files:QuorvaneFetchInno.dll stdcall';
function QfLastMessage(Buffer: String; Capacity: Integer): Integer;
  external 'LastMessage@files:QuorvaneFetchInno.dll stdcall';

var
  Stages: String;

function LastMessage(Capacity: Integer): String;
var
  Buffer: String;
  Size: Integer;
begin
  SetLength(Buffer, Capacity);
  Size := QfLastMessage(Buffer, Capacity);
  Result := IntToStr(Size) + '|' + Copy(Buffer, 1, Pos(#0, Buffer + #0) - 1);
end;

procedure Answer(Name: String; Code: Integer; Capacity: Integer);
begin
  SaveStringToFile('{#LOG}', Name + '|' + IntToStr(Code) + '|' + LastMessage(Capacity) + #13#10, True);
end;

// Asks for the cancel once some of the payload has come.
function OnProgress(Stage, DoneKiB, TotalKiB, RateKiB, Attempt: Integer): Boolean;
begin
  Stages := Stages + ' ' + IntToStr(Stage);
  Result := (Stage = 1) and (DoneKiB > 0);
end;

function InitializeSetup: Boolean;
begin
  Answer('callback cancel', QfDownload('{#FETCHER}', '{#DIGEST}', CreateCallback(@OnProgress)), 1024);
  SaveStringToFile('{#LOG}', 'stages|' + Trim(Stages) + #13#10, True);
  Answer('fullwidth digest', QfDownload('{#FETCHER}', StringOfChar(#$FF11, 64), 0), 1024);
  Answer('empty arguments', QfCleanup('', ''), 1024);
  // A buffer too small for the sentence: cut, terminated, and the whole length answered.
  Answer('short buffer', QfCleanup('', ''), 12);
  Result := False;
end;
