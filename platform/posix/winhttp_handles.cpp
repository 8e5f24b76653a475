// The table of WinHTTP handles, and WinHttpCloseHandle.
#include <mutex>
#include <unordered_map>

#include "platform/posix/winhttp_objects.h"

namespace w32::winhttp {

namespace {

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<InternetObject>> objects;
  std::uintptr_t nextValue = 0xCC0000;  // a range of its own, so a kernel handle is never taken for one
};

HandleTable& table() {
  static HandleTable* instance = new HandleTable;  // outlives every static destructor
  return *instance;
}

}  // namespace

HINTERNET registerHandle(std::shared_ptr<InternetObject> object) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  std::uintptr_t value = t.nextValue;
  t.nextValue += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HINTERNET>(value);
}

std::shared_ptr<InternetObject> lookupHandle(HINTERNET handle, HandleType type) {
  HandleTable& t = table();
  std::lock_guard<std::mutex> guard(t.mutex);
  auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == t.objects.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (it->second->type() != type) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return it->second;
}

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace w32::winhttp

std::size_t w32::openInternetHandleCount() {
  auto& t = winhttp::table();
  std::lock_guard<std::mutex> guard(t.mutex);
  return t.objects.size();
}

BOOL WinHttpCloseHandle(HINTERNET handle) {
  std::shared_ptr<w32::winhttp::InternetObject> released;
  {
    auto& t = w32::winhttp::table();
    std::lock_guard<std::mutex> guard(t.mutex);
    auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    released = std::move(it->second);
    t.objects.erase(it);
  }
  return TRUE;  // the object goes when its last user (a child handle) lets go, outside the lock
}
