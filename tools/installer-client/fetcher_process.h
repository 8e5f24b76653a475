// Starts the fetcher with its standard output on a pipe and hands over each line as it comes.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tools/installer-client/handle_owners.h"
#include "tools/installer-client/trusted_fetcher.h"

class FetcherProcess {
 public:
  // Raises nothing; returns false with GetLastError() set when the program cannot be started,
  // and with refusal() set when it is not the fetcher that this build may start (checkFetcher).
  // creationFlags are added to the process's own (a program without a console passes
  // CREATE_NO_WINDOW, so that the fetcher opens no console window of its own).
  bool start(const std::wstring& programPath, const std::vector<std::wstring>& arguments, DWORD creationFlags = 0);

  // Calls onLine for every line of standard output, without its line feed, until the child
  // closes it.
  void readLines(const std::function<void(const std::string&)>& onLine);

  const std::optional<FetcherRefusal>& refusal() const { return refusal_; }

  // Waits for the child to end and returns its exit code.
  DWORD wait();

 private:
  UniqueKernelHandle outputRead_;
  UniqueKernelHandle process_;
  std::optional<FetcherRefusal> refusal_;
};
