// Starts the fetcher with its standard output on a pipe and hands over each line as it comes.
//
// The child inherits the pipe's write end and nothing else of the caller's, whatever the caller
// holds inheritable; its standard input and error are none (the fetcher reads nothing and writes
// only its progress lines). It starts in the system directory, not the caller's working directory.
// It runs in a job that ends it when the last handle to the job closes,
// which is when this object goes or when the caller's process ends in any way, so that a setup
// that is killed or crashes leaves no elevated fetcher behind holding the cache's lock. Where the
// system has PROC_THREAD_ATTRIBUTE_JOB_LIST it is created in the job, so that even a caller killed
// during the start leaves none; elsewhere it is put in the job before its first instruction.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/base/unique_owner.h"
#include "tools/installer-client/trusted_fetcher.h"

namespace quorvane {

class FetcherProcess {
 public:
  // Raises nothing; returns false with GetLastError() set when the program cannot be started,
  // with refusal() set when it is not the fetcher that this build may start (checkFetcher), and
  // also when the system refuses to put it in the job (a caller that runs in a job of its own on
  // a system without nested jobs): the child is then ended before its first instruction.
  // creationFlags are added to the process's own (a program without a console passes
  // CREATE_NO_WINDOW, so that the fetcher opens no console window of its own).
  bool start(const std::wstring& programPath, const std::vector<std::wstring>& arguments, DWORD creationFlags = 0);

  // Calls onLine for every line of standard output, without its line feed, until the child
  // closes it.
  void readLines(const std::function<void(const std::string&)>& onLine);

  const std::optional<FetcherRefusal>& refusal() const { return refusal_; }
  const FetcherPins& refusedPins() const { return refusedPins_; }  // with a NotTheBuiltFetcher refusal

  // Waits for the child to end and returns its exit code.
  DWORD wait();

 private:
  UniqueKernelHandle outputRead_;
  UniqueKernelHandle job_;
  UniqueKernelHandle process_;
  std::optional<FetcherRefusal> refusal_;
  FetcherPins refusedPins_;
};

}  // namespace quorvane
