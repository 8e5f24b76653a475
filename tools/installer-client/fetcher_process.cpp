#include "tools/installer-client/fetcher_process.h"

#include "tools/installer-client/command_line_quoting.h"

namespace quorvane {

namespace {

constexpr DWORD readChunk = 4096;

// A job whose processes end when its last handle closes; none, with the last error set, when
// the system refuses one.
UniqueKernelHandle createEndingJob() {
  UniqueKernelHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    job.reset();  // keeps the error
  }
  return job;
}

// PROC_THREAD_ATTRIBUTE_HANDLE_LIST naming exactly `handles`, and where the system has it (Windows
// 10 and later) PROC_THREAD_ATTRIBUTE_JOB_LIST naming `job`, so that the child is created in its
// job. Both arrays must outlive the list.
class ChildAttributes {
 public:
  bool build(HANDLE* handles, std::size_t count, HANDLE* job) {
    constexpr DWORD attributeCount = 2;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, attributeCount, 0, &size);  // fails, and gives the size
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, attributeCount, 0, &size)) return false;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      return false;
    }
    createdInJob_ =
        UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, job, sizeof(HANDLE), nullptr, nullptr) != FALSE;
    return true;
  }
  ~ChildAttributes() {
    if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
  }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }
  // False on a system without the job list: the child is then put in its job while suspended.
  bool createdInJob() const { return createdInJob_; }

 private:
  std::vector<unsigned char> storage_;  // operator new's alignment is enough for the list
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool createdInJob_ = false;
};

// The system directory, where the child starts: not the caller's working directory, which may be
// a folder that anyone can change.
std::wstring systemDirectory() {
  wchar_t buffer[MAX_PATH];
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  return length == 0 || length >= MAX_PATH ? std::wstring() : std::wstring(buffer, length);
}

// Ends a child that was created suspended and is not to run, keeping the error that stopped it.
void endUnstarted(const UniqueKernelHandle& process) {
  DWORD error = GetLastError();
  TerminateProcess(process.get(), error);
  WaitForSingleObject(process.get(), INFINITE);
  SetLastError(error);
}

}  // namespace

bool FetcherProcess::start(const std::wstring& programPath, const std::vector<std::wstring>& arguments,
                           DWORD creationFlags) {
  // Held until the child has started, so that the file that was checked is the one that runs.
  FetcherCheck fetcher = checkFetcher(programPath);
  if (!fetcher.trusted()) {
    refusal_ = fetcher.refusal;
    refusedPins_ = fetcher.pins;
    SetLastError(fetcher.refusal ? ERROR_ACCESS_DENIED : fetcher.error);
    return false;
  }
  UniqueKernelHandle job = createEndingJob();
  if (!job.valid()) return false;
  UniqueKernelHandle outputWrite;
  if (!CreatePipe(outputRead_.put(), outputWrite.put(), nullptr, 0)) return false;
  // A handle in the list must be inheritable; only the child's end is, and only until the child has it.
  if (!SetHandleInformation(outputWrite.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
  HANDLE inherited[] = {outputWrite.get()};
  HANDLE jobs[] = {job.get()};
  ChildAttributes attributes;
  if (!attributes.build(inherited, 1, jobs)) return false;
  const std::wstring workingDirectory = systemDirectory();
  if (workingDirectory.empty()) return false;

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nullptr;
  startup.StartupInfo.hStdOutput = outputWrite.get();
  startup.StartupInfo.hStdError = nullptr;
  startup.lpAttributeList = attributes.get();

  std::vector<std::wstring> argv{programPath};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::wstring commandLine = buildCommandLine(argv);

  // Created in its job where the system can, else suspended until it is in the job, so that it
  // never runs outside it. A process group of its own keeps Ctrl+C away from the fetcher: the
  // client turns Ctrl+C into the cancel event, which lets the fetcher stop cleanly and report it.
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT | creationFlags,
                      nullptr, workingDirectory.c_str(), &startup.StartupInfo, &info)) {
    return false;
  }
  UniqueKernelHandle process(info.hProcess);
  UniqueKernelHandle thread(info.hThread);
  outputWrite.reset();  // the child's end is the child's alone now, so the pipe ends with it
  if ((!attributes.createdInJob() && !AssignProcessToJobObject(job.get(), process.get())) ||
      ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    endUnstarted(process);
    return false;
  }
  job_ = std::move(job);
  process_ = std::move(process);
  return true;
}

void FetcherProcess::readLines(const std::function<void(const std::string&)>& onLine) {
  std::string pending;
  char buffer[readChunk];
  DWORD got = 0;
  while (ReadFile(outputRead_.get(), buffer, readChunk, &got, nullptr) && got > 0) {
    pending.append(buffer, got);
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      onLine(pending.substr(start, end - start));
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) onLine(pending);
}

DWORD FetcherProcess::wait() {
  WaitForSingleObject(process_.get(), INFINITE);
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process_.get(), &exitCode)) exitCode = static_cast<DWORD>(-1);
  return exitCode;
}

}  // namespace quorvane
