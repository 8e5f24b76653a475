// QuorvaneFetchInno.dll, the functions that an Inno Setup script calls to run quorvane-fetch.
// Inno Setup's Setup is a 32-bit process, so this DLL is 32-bit x86; the fetcher it starts stays
// the one x86-64 program. Every function is stdcall and exported under its plain name; strings
// are UTF-16 (Inno Setup's Unicode `String` arrives as a PWideChar), and a null string counts as
// empty. In a script:
//
//   function QfDownload(Fetcher, Digest: String; OnProgress: Longword): Integer;
//     external 'Download@files:QuorvaneFetchInno.dll stdcall';
//   function QfCheckUrl(Fetcher, Url: String): Integer;
//     external 'CheckUrl@files:QuorvaneFetchInno.dll stdcall';
//   function QfCleanup(Fetcher, Digest: String): Integer;
//     external 'Cleanup@files:QuorvaneFetchInno.dll stdcall';
//   function QfLastMessage(Buffer: String; Capacity: Integer): Integer;
//     external 'LastMessage@files:QuorvaneFetchInno.dll stdcall';
//
// Download, CheckUrl and Cleanup take the arguments of the NSIS plugin's functions of the same
// names and answer the same code: the fetcher's exit code, 64 when the DLL could not run it, 65
// when it refused to (Fetcher is not the quorvane-fetch.exe this DLL was built with, or is not in
// a folder that only administrators can change), 66 for a download that exited 0 without
// reporting completion. Nothing is thrown into Setup: any failure inside is answered 64.
//
// LastMessage copies the sentence of the last call (the NSIS plugin's second result) into
// Buffer, at most Capacity - 1 characters and a terminating zero, and returns the sentence's
// whole length: a script gives a buffer made with SetLength(Buffer, Capacity) and keeps
// Copy(Buffer, 1, Result). Calls are expected from Setup's one script thread.
//
// OnProgress, 0 or the address that CreateCallback gives for
//
//   function OnProgress(Stage, DoneKiB, TotalKiB, RateKiB, Attempt: Integer): Boolean;
//
// is called on the thread that called Download (the script's), with the fetcher's latest
// progress line: Stage 0 connecting, 1 downloading, 2 verifying, 3 complete, 4 retrying,
// 5 cancelled, 6 error; sizes and the rate in KiB and KiB/s (a 32-bit Setup passes no 64-bit
// callback argument). Returning True asks for a cancel: the DLL signals the fetcher's cancel
// event and still waits for its last line, so Download then answers 2 with what was fetched kept
// for the next run. Between lines the DLL keeps Setup's windows answering.
#pragma once

#include "platform/win32.h"
#include "src/base/caller_contract.h"

namespace quorvane {

// The stage number that OnProgress receives: the stage's place in the contract's list, from 0
// (src/base/caller_contract.h; a test holds the sample script's constants to that list).
inline int scriptStageNumber(Stage stage) { return static_cast<int>(stage); }

using InnoProgressCallback = BOOLEAN(__stdcall*)(int stage, DWORD doneKiB, DWORD totalKiB, DWORD rateKiB,
                                                 int attempt);

}  // namespace quorvane

extern "C" {
__declspec(dllexport) int __stdcall Download(const wchar_t* fetcher, const wchar_t* digest,
                                             quorvane::InnoProgressCallback onProgress);
__declspec(dllexport) int __stdcall CheckUrl(const wchar_t* fetcher, const wchar_t* url);
__declspec(dllexport) int __stdcall Cleanup(const wchar_t* fetcher, const wchar_t* digest);
__declspec(dllexport) int __stdcall LastMessage(wchar_t* buffer, int capacity);
}
