// The table of WinHTTP handles, and WinHttpCloseHandle.
#include <mutex>

#include "platform/posix/kernel/handle_table.h"
#include "platform/posix/winhttp/winhttp_objects.h"

namespace w32::winhttp {

namespace {

constexpr std::uintptr_t firstInternetHandle = 0xCC0000;  // far from kernel handles: never taken for one

HandleTable<InternetObject>& internetHandles() {
  static auto* table = new HandleTable<InternetObject>(firstInternetHandle);  // outlives every static destructor
  return *table;
}

std::uintptr_t valueOf(HINTERNET handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HINTERNET registerHandle(std::shared_ptr<InternetObject> object) {
  return reinterpret_cast<HINTERNET>(internetHandles().add(std::move(object)));
}

std::shared_ptr<InternetObject> lookupHandle(HINTERNET handle, HandleType type) {
  std::shared_ptr<InternetObject> object = internetHandles().find(valueOf(handle));
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (object->type() != type) {
    SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return object;
}

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace w32::winhttp

std::size_t w32::openInternetHandleCount() { return winhttp::internetHandles().size(); }

BOOL WinHttpCloseHandle(HINTERNET handle) {
  // The object goes when its last user (a child handle) lets go, outside the table's lock.
  if (w32::winhttp::internetHandles().remove(w32::winhttp::valueOf(handle)) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
