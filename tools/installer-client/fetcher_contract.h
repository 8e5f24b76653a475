// What every installer does around a fetcher run: the fixed cache directory for a payload, the
// cancel event under a fresh random name, and the arguments of each mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/base/unique_owner.h"

namespace quorvane {

// The SHA-256 of the payload that the fetcher this program starts fetches, in 64 lowercase
// hexadecimal digits (a unit that the build generates from the fetcher's settings).
extern const wchar_t builtPayloadDigest[];

// Whether digest, 64 hexadecimal digits in either case, is builtPayloadDigest: the fetcher
// takes no cache directory of another payload.
bool isBuiltPayload(const std::wstring& digest);

// <ProgramData>\Quorvane\InstallerCache\<digest>, or nothing when ProgramData is not available.
std::optional<std::wstring> cacheDirectoryFor(const std::wstring& digest);

// A manual-reset event that this process created itself (never one that existed before), under
// a name with 128 random bits, so that no other process can know or have made it beforehand.
class CancelEvent {
 public:
  // Nothing, with GetLastError() set, when no fresh event can be made.
  static std::optional<CancelEvent> create();

  const std::wstring& name() const { return name_; }
  HANDLE handle() const { return handle_.get(); }
  void signal() const { SetEvent(handle_.get()); }

 private:
  CancelEvent(std::wstring name, UniqueKernelHandle handle) : name_(std::move(name)), handle_(std::move(handle)) {}

  std::wstring name_;
  UniqueKernelHandle handle_;
};

std::vector<std::wstring> downloadArguments(const std::wstring& cacheDirectory, const std::wstring& eventName);
std::vector<std::wstring> cleanupArguments(const std::wstring& cacheDirectory);
std::vector<std::wstring> checkUrlArguments(const std::wstring& url);

}  // namespace quorvane
