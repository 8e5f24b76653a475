; A sample Inno Setup script that fetches its payload with quorvane-fetch through
; QuorvaneFetchInno.dll. Built by build_sample_setup.py beside it, which passes:
;   FETCHER         the quorvane-fetch.exe to install
;   PAYLOAD_DIGEST  its payload's SHA-256 (names the cache directory)
;   DOWNLOAD_URL    the URL this setup was made for; the installed fetcher must permit exactly it
;   PLUGIN_DLL      the QuorvaneFetchInno.dll built with that fetcher
;   OUTPUT_DIR, OUTPUT_NAME   where the setup goes
;
; The fetcher is installed first, under Program Files, where only administrators may change it
; before it runs elevated; after the files, the setup checks the URL, downloads on a progress page
; with a Cancel button, moves the verified payload into the install folder (over an earlier one)
; and removes the cache. Each step's sentence goes to install.log in the install folder. A failed
; step ends the setup with the fetcher's exit code (/VERYSILENT too); a download that was
; cancelled keeps what it fetched for the next run.

[Setup]
AppName=Quorvane
AppVersion=1.0
DefaultDirName={autopf}\Quorvane
PrivilegesRequired=admin
; The fetcher is an x86-64 program: {autopf} is then the 64-bit Program Files.
ArchitecturesAllowed=x64compatible
ArchitecturesInstallIn64BitMode=x64compatible
DisableWelcomePage=yes
DisableDirPage=yes
DisableProgramGroupPage=yes
DisableReadyPage=yes
DisableFinishedPage=yes
Uninstallable=no
OutputDir={#OUTPUT_DIR}
OutputBaseFilename={#OUTPUT_NAME}
Compression=lzma2/fast

[Files]
Source: "{#FETCHER}"; DestDir: "{app}"; DestName: "quorvane-fetch.exe"; Flags: ignoreversion
Source: "{#PLUGIN_DLL}"; Flags: dontcopy

[Code]
const
  // The stages that OnProgress receives (QuorvaneFetchInno.dll).
  StageConnecting = 0;
  StageDownloading = 1;
  StageVerifying = 2;
  StageComplete = 3;
  StageRetrying = 4;
  StageCancelled = 5;
  ExitCancelled = 2;
  ExitNotMoved = 5;
  MOVEFILE_REPLACE_EXISTING = 1;
  MOVEFILE_COPY_ALLOWED = 2;
  MOVEFILE_WRITE_THROUGH = 8;

function QfDownload(Fetcher, Digest: String; OnProgress: Longword): Integer;
  external 'Download@files:QuorvaneFetchInno.dll stdcall';
function QfCheckUrl(Fetcher, Url: String): Integer;
  external 'CheckUrl@files:QuorvaneFetchInno.dll stdcall';
function QfCleanup(Fetcher, Digest: String): Integer;
  external 'Cleanup@files:QuorvaneFetchInno.dll stdcall';
function QfLastMessage(Buffer: String; Capacity: Integer): Integer;
  external 'LastMessage@files:QuorvaneFetchInno.dll stdcall';
function MoveFileEx(ExistingName, NewName: String; Flags: Cardinal): Boolean;
  external 'MoveFileExW@kernel32.dll stdcall';

var
  DownloadPage: TOutputProgressWizardPage;
  StopButton: TNewButton;
  CancelAsked: Boolean;
  FetchExitCode: Integer;

// The sentence of the last call into the DLL.
function LastMessage: String;
var
  Buffer: String;
  Size: Integer;
begin
  SetLength(Buffer, 1024);
  Size := QfLastMessage(Buffer, 1024);
  if Size > 1023 then
    Size := 1023;
  Result := Copy(Buffer, 1, Size);
end;

procedure Report(Text: String);
begin
  Log(Text);
  SaveStringToFile(ExpandConstant('{app}\install.log'), Text + #13#10, True);
end;

// Ends the setup with Code once it is over (a person who clicked Cancel knows already).
procedure Fail(Code: Integer; Text: String);
begin
  FetchExitCode := Code;
  Report(Text);
  if Code <> ExitCancelled then
    SuppressibleMsgBox(Text, mbCriticalError, MB_OK, IDOK);
end;

function KiBText(KiB: Integer): String;
begin
  if KiB >= 1024 then
    Result := Format('%.1f MiB', [KiB / 1024.0])
  else
    Result := IntToStr(KiB) + ' KiB';
end;

function TimeLeft(DoneKiB, TotalKiB, RateKiB: Integer): String;
var
  Seconds: Integer;
begin
  if RateKiB <= 0 then begin
    Result := 'time left unknown';
    Exit;
  end;
  Seconds := (TotalKiB - DoneKiB) div RateKiB;
  Result := Format('%d:%.2d left', [Seconds div 60, Seconds mod 60]);
end;

function StageText(Stage, Attempt: Integer): String;
begin
  case Stage of
    StageConnecting: Result := 'Connecting...';
    StageDownloading: Result := 'Downloading the payload...';
    StageVerifying: Result := 'Verifying the payload...';
    StageComplete: Result := 'The payload is verified.';
    StageRetrying: Result := Format('Retrying (attempt %d)...', [Attempt]);
    StageCancelled: Result := 'Cancelled.';
  else
    Result := 'The download failed.';
  end;
end;

// Called by the DLL on this thread with each new progress line; True asks for the cancel.
function OnProgress(Stage, DoneKiB, TotalKiB, RateKiB, Attempt: Integer): Boolean;
begin
  if TotalKiB > 0 then
    DownloadPage.SetProgress(DoneKiB, TotalKiB);
  DownloadPage.SetText(StageText(Stage, Attempt),
    Format('%s of %s, %s/s, %s, attempt %d', [KiBText(DoneKiB), KiBText(TotalKiB), KiBText(RateKiB),
      TimeLeft(DoneKiB, TotalKiB, RateKiB), Attempt]));
  Result := CancelAsked;
end;

procedure AskForCancel;
begin
  CancelAsked := True;
  StopButton.Enabled := False;
  DownloadPage.SetText('Cancelling: waiting for the fetcher to stop...', '');
end;

// The wizard's own Cancel is disabled while Setup installs: the page has a button of its own. The
// fetcher stops on its event and keeps what it fetched; the setup ends after its last line.
procedure StopButtonClick(Sender: TObject);
begin
  AskForCancel;
end;

procedure InitializeWizard;
begin
  DownloadPage := CreateOutputProgressPage('Downloading', 'The setup is fetching its payload.');
  StopButton := TNewButton.Create(DownloadPage);
  StopButton.Parent := DownloadPage.Surface;
  StopButton.Caption := 'Cancel download';
  StopButton.Top := DownloadPage.ProgressBar.Top + DownloadPage.ProgressBar.Height + ScaleY(16);
  StopButton.Width := ScaleX(110);
  StopButton.Left := DownloadPage.SurfaceWidth - StopButton.Width;
  StopButton.Height := ScaleY(23);
  StopButton.OnClick := @StopButtonClick;
end;

procedure FetchPayload;
var
  Fetcher, Cached, Target: String;
  Code: Integer;
begin
  Fetcher := ExpandConstant('{app}\quorvane-fetch.exe');
  Code := QfCheckUrl(Fetcher, '{#DOWNLOAD_URL}');
  if Code <> 0 then begin
    Fail(Code, LastMessage);
    Exit;
  end;
  Report(LastMessage);

  CancelAsked := False;
  DownloadPage.SetText('Connecting...', '');
  DownloadPage.Show;
  try
    Code := QfDownload(Fetcher, '{#PAYLOAD_DIGEST}', CreateCallback(@OnProgress));
  finally
    DownloadPage.Hide;
  end;
  if Code <> 0 then begin
    Fail(Code, LastMessage);
    Exit;
  end;
  Report(LastMessage);

  // A real setup unpacks the archive here; the sample moves it into the install folder.
  Cached := ExpandConstant('{commonappdata}\Quorvane\InstallerCache\{#PAYLOAD_DIGEST}\payload.7z');
  Target := ExpandConstant('{app}\payload.7z');
  if not MoveFileEx(Cached, Target, MOVEFILE_REPLACE_EXISTING or MOVEFILE_COPY_ALLOWED or MOVEFILE_WRITE_THROUGH) then begin
    Fail(ExitNotMoved, 'The payload could not be moved into ' + ExpandConstant('{app}') + '.');
    Exit;
  end;

  QfCleanup(Fetcher, '{#PAYLOAD_DIGEST}');
  Report(LastMessage);
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  if CurStep = ssPostInstall then
    FetchPayload;
end;

function GetCustomSetupExitCode: Integer;
begin
  Result := FetchExitCode;
end;
