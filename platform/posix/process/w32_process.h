// POSIX platform: processes, anonymous pipes, standard handles and console control.
#pragma once

#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/w32_base.h"

#define STARTF_USESTDHANDLES 0x00000100
#define CREATE_SUSPENDED 0x00000004
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define EXTENDED_STARTUPINFO_PRESENT 0x00080000
#define HANDLE_FLAG_INHERIT 0x00000001
#define PROC_THREAD_ATTRIBUTE_HANDLE_LIST 0x00020002
#define PROC_THREAD_ATTRIBUTE_JOB_LIST 0x0002000D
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

// Opaque to callers: sized by InitializeProcThreadAttributeList, filled by UpdateProcThreadAttribute.
typedef struct _PROC_THREAD_ATTRIBUTE_LIST* LPPROC_THREAD_ATTRIBUTE_LIST;

typedef struct _STARTUPINFOEXW {
  STARTUPINFOW StartupInfo;
  LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
} STARTUPINFOEXW, *LPSTARTUPINFOEXW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

typedef BOOL (*PHANDLER_ROUTINE)(DWORD controlType);

// Both ends are inheritable when pipeAttributes says so.
BOOL CreatePipe(PHANDLE readPipe, PHANDLE writePipe, LPSECURITY_ATTRIBUTES pipeAttributes, DWORD size);
// HANDLE_FLAG_INHERIT only (the platform has no HANDLE_FLAG_PROTECT_FROM_CLOSE).
BOOL SetHandleInformation(HANDLE object, DWORD mask, DWORD flags);
BOOL GetHandleInformation(HANDLE object, LPDWORD flags);
HANDLE GetStdHandle(DWORD standardHandle);
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);

// Two attributes: PROC_THREAD_ATTRIBUTE_HANDLE_LIST and PROC_THREAD_ATTRIBUTE_JOB_LIST (others are
// ERROR_NOT_SUPPORTED). The list keeps the pointer to the caller's handles, which must stay valid
// until CreateProcessW.
BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, DWORD attributeCount, DWORD flags,
                                       SIZE_T* size);
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, DWORD flags, DWORD_PTR attribute,
                               PVOID value, SIZE_T size, PVOID previousValue, SIZE_T* returnSize);
void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST attributeList);

// The application name may be a drive path (C:\...) or, on this platform, a host path of the
// program. The command line is split by the C runtime's rules into the child's arguments.
//
// Handles: with inheritHandles FALSE the child inherits none; with TRUE, every inheritable handle
// of the caller, or with a PROC_THREAD_ATTRIBUTE_HANDLE_LIST (EXTENDED_STARTUPINFO_PRESENT) only
// the listed ones, each of which must be inheritable (else ERROR_INVALID_PARAMETER). A file or
// pipe handle that the child inherits keeps its descriptor number there (a standard handle is on
// its standard descriptor only). Descriptors that the process itself inherited open count as
// inheritable handles of its own. The standard handles of
// STARTF_USESTDHANDLES go to descriptors 0, 1 and 2 when the child inherits them; one that it
// does not inherit is /dev/null there. CREATE_SUSPENDED holds the child before its program starts
// until ResumeThread; a program that cannot be started is then its exit code 127. A child with a
// PROC_THREAD_ATTRIBUTE_JOB_LIST is in each of those jobs before its program starts (it cannot be
// put in one: ended, and CreateProcessW fails with that error); it, too, reports a program that
// cannot be started as exit code 127. currentDirectory, when given, must be an existing directory
// (ERROR_DIRECTORY otherwise); the child starts there.
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
// The thread of a CREATE_SUSPENDED child: starts its program. Returns the previous suspend count.
DWORD ResumeThread(HANDLE thread);
// Ends the process; its exit code is then exitCode.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

// Job objects, as far as a caller ends its children with them: an unnamed job, the extended
// limits with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE as the only limit, and the processes assigned
// to it, which end when the last handle to the job closes, also when the process that holds it
// ends in any way. Processes that an assigned process starts later are not in the job.
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000

typedef enum _JOBOBJECTINFOCLASS { JobObjectExtendedLimitInformation = 9 } JOBOBJECTINFOCLASS;

typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
  LARGE_INTEGER PerProcessUserTimeLimit;
  LARGE_INTEGER PerJobUserTimeLimit;
  DWORD LimitFlags;
  SIZE_T MinimumWorkingSetSize;
  SIZE_T MaximumWorkingSetSize;
  DWORD ActiveProcessLimit;
  ULONG_PTR Affinity;
  DWORD PriorityClass;
  DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;

typedef struct _IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
} IO_COUNTERS;

typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  SIZE_T ProcessMemoryLimit;
  SIZE_T JobMemoryLimit;
  SIZE_T PeakProcessMemoryUsed;
  SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;

// A name is ERROR_NOT_SUPPORTED.
HANDLE CreateJobObjectW(LPSECURITY_ATTRIBUTES jobAttributes, LPCWSTR name);
// JobObjectExtendedLimitInformation only; a limit other than KILL_ON_JOB_CLOSE is ERROR_NOT_SUPPORTED.
BOOL SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS infoClass, LPVOID info, DWORD infoLength);
BOOL AssignProcessToJobObject(HANDLE job, HANDLE process);

// SIGINT arrives as CTRL_C_EVENT and SIGTERM as CTRL_CLOSE_EVENT, on a thread of their own.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handlerRoutine, BOOL add);
