// Scope-bound owners of handles and system allocations: one move-only template, parameterised
// by a traits type that names the value type, its invalid value and its close function.
#pragma once

#include <utility>

#include "platform/win32.h"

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

  void reset(Value value = Traits::invalid()) noexcept {
    Value old = std::exchange(value_, value);
    if (old != Traits::invalid()) Traits::close(old);
  }

 private:
  Value value_;
};

struct FileHandleTraits {
  using Value = HANDLE;
  static Value invalid() noexcept { return INVALID_HANDLE_VALUE; }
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
using UniqueInternetHandle = UniqueOwner<InternetHandleTraits>;
using UniqueLocalMemory = UniqueOwner<LocalMemoryTraits>;
using UniqueCoTaskMemory = UniqueOwner<CoTaskMemoryTraits>;
using UniqueAlgorithmProvider = UniqueOwner<AlgorithmProviderTraits>;
using UniqueHashHandle = UniqueOwner<HashHandleTraits>;
