; A setup of the test's own around QuorvaneFetchInno.dll built with the lane's stand-in: it holds
; inheritable handles of its own (a file, a named event, both ends of a pipe), as a setup or
; another DLL may, and calls Download with the stand-in in the fetcher's place, which writes the
; handles it was given to the report that QF_STAND_IN_REPORT names. Writes MADE|CODE|SENTENCE to
; LOG, MADE the number of inheritable handles it holds;
; installs nothing. Defines: PLUGIN_DLL, STAND_IN, DIGEST, LOG, OUTPUT_DIR, OUTPUT_NAME.
[Setup]
AppName=Quorvane handles
AppVersion=1
DefaultDirName={autopf}\Quorvane handles
PrivilegesRequired=admin
Uninstallable=no
OutputDir={#OUTPUT_DIR}
OutputBaseFilename={#OUTPUT_NAME}

[Files]
Source: "{#PLUGIN_DLL}"; Flags: dontcopy

[Code]
function QfDownload(Fetcher, Digest: String; OnProgress: Longword): Integer;
  external 'Download@files:QuorvaneFetchInno.dll stdcall';
function QfLastMessage(Buffer: String; Capacity: Integer): Integer;
  external 'LastMessage@files:QuorvaneFetchInno.dll stdcall';
function CreateFileW(Name: String; Access, Share, Attributes, Disposition, Flags, Template: Longword): Longword;
  external 'CreateFileW@kernel32.dll stdcall';
function CreateEventW(Attributes: Longword; ManualReset, InitialState: Integer; Name: String): Longword;
  external 'CreateEventW@kernel32.dll stdcall';
function CreatePipe(var ReadEnd, WriteEnd: Longword; Attributes, Size: Longword): Integer;
  external 'CreatePipe@kernel32.dll stdcall';
function SetHandleInformation(Handle, Mask, Flags: Longword): Integer;
  external 'SetHandleInformation@kernel32.dll stdcall';

const
  HANDLE_FLAG_INHERIT = 1;

function InitializeSetup: Boolean;
var
  Held, ReadEnd, WriteEnd: Longword;
  Made: Integer;
  Buffer: String;
  Code: Integer;
begin
  Held := CreateFileW(ExpandConstant('{tmp}\held-by-the-setup.txt'), $40000000, 0, 0, 2, 0, 0);
  Made := SetHandleInformation(Held, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  Held := CreateEventW(0, 1, 0, 'QuorvaneHeldByTheInnoSetup');
  Made := Made + SetHandleInformation(Held, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  if CreatePipe(ReadEnd, WriteEnd, 0, 0) <> 0 then begin
    Made := Made + SetHandleInformation(ReadEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    Made := Made + SetHandleInformation(WriteEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  end;

  Code := QfDownload('{#STAND_IN}', '{#DIGEST}', 0);
  SetLength(Buffer, 1024);
  SetLength(Buffer, QfLastMessage(Buffer, 1024));
  SaveStringToFile('{#LOG}', IntToStr(Made) + '|' + IntToStr(Code) + '|' + Buffer, False);
  Result := False;
end;
