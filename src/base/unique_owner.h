// Scope-bound owners of handles and system allocations: one move-only template, parameterised
// by a traits type that names the value type, its invalid value and its close function.
#pragma once

#include <utility>

#include "platform/win32.h"

namespace quorvane {

template <typename Traits>
class UniqueOwner {
 public:
  using Value = typename Traits::Value;

  UniqueOwner() noexcept : value_(Traits::invalid()) {}
  explicit UniqueOwner(Value value) noexcept : value_(value) {}
  ~UniqueOwner() { reset(); }

  UniqueOwner(UniqueOwner&& other) noexcept : value_(other.release()) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;

  Value get() const noexcept { return value_; }
  bool valid() const noexcept { return value_ != Traits::invalid(); }

  Value release() noexcept { return std::exchange(value_, Traits::invalid()); }

  // Closing keeps the last error, so that an owner that goes out of scope between a failed
  // call and the reading of its error does not change what is read.
  void reset(Value value = Traits::invalid()) noexcept {
    Value old = std::exchange(value_, value);
    if (old == Traits::invalid()) return;
    const DWORD error = GetLastError();
    Traits::close(old);
    SetLastError(error);
  }

  // For a call that hands out a new value through an out-parameter: closes the present value
  // and returns where the new one is to be written, so that no raw temporary is needed.
  Value* put() noexcept {
    reset();
    return &value_;
  }

 private:
  Value value_;
};

struct FileHandleTraits {
  using Value = HANDLE;
  static Value invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(Value value) noexcept { CloseHandle(value); }
};

// The kernel objects whose functions report failure with NULL, not INVALID_HANDLE_VALUE as
// CreateFileW does: events (CreateEventW, OpenEventW), processes, threads, jobs and pipe ends.
struct KernelHandleTraits {
  using Value = HANDLE;
  static Value invalid() noexcept { return nullptr; }
  static void close(Value value) noexcept { CloseHandle(value); }
};

struct InternetHandleTraits {
  using Value = HINTERNET;
  static Value invalid() noexcept { return nullptr; }
  static void close(Value value) noexcept { WinHttpCloseHandle(value); }
};

struct LocalMemoryTraits {
  using Value = HLOCAL;
  static Value invalid() noexcept { return nullptr; }
  static void close(Value value) noexcept { LocalFree(value); }
};

struct CoTaskMemoryTraits {
  using Value = PWSTR;
  static Value invalid() noexcept { return nullptr; }
  static void close(Value value) noexcept { CoTaskMemFree(value); }
};

struct AlgorithmProviderTraits {
  using Value = BCRYPT_ALG_HANDLE;
  static Value invalid() noexcept { return nullptr; }
  static void close(Value value) noexcept { BCryptCloseAlgorithmProvider(value, 0); }
};

struct HashHandleTraits {
  using Value = BCRYPT_HASH_HANDLE;
  static Value invalid() noexcept { return nullptr; }
  static void close(Value value) noexcept { BCryptDestroyHash(value); }
};

using UniqueFileHandle = UniqueOwner<FileHandleTraits>;
using UniqueKernelHandle = UniqueOwner<KernelHandleTraits>;
using UniqueInternetHandle = UniqueOwner<InternetHandleTraits>;
using UniqueLocalMemory = UniqueOwner<LocalMemoryTraits>;
using UniqueCoTaskMemory = UniqueOwner<CoTaskMemoryTraits>;
using UniqueAlgorithmProvider = UniqueOwner<AlgorithmProviderTraits>;
using UniqueHashHandle = UniqueOwner<HashHandleTraits>;

}  // namespace quorvane
