// POSIX layer: processes, anonymous pipes, standard handles and console control.
#pragma once

#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/w32_base.h"

#define STARTF_USESTDHANDLES 0x00000100
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define HANDLE_FLAG_INHERIT 0x00000001
#define STILL_ACTIVE 259
#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef BOOL (*PHANDLER_ROUTINE)(DWORD controlType);

BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES pipeAttributes, DWORD size);
BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
HANDLE GetStdHandle(DWORD standardHandle);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);

// The application name may be a drive path (C:\...) or, on this layer, a host path of the
// program. The command line is split by the C runtime's rules into the child's arguments.
// Only the three standard handles of STARTF_USESTDHANDLES reach the child.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// SIGINT arrives as CTRL_C_EVENT and SIGTERM as CTRL_CLOSE_EVENT, on a thread of their own.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handlerRoutine, BOOL add);
