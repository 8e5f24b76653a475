#include "platform/posix/kernel_object.h"

#include <mutex>
#include <unordered_map>

namespace w32 {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  std::uintptr_t nextValue = 0x100;
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives every static destructor
  return *instance;
}

}  // namespace

HANDLE registerObject(std::shared_ptr<KernelObject> object) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  std::uintptr_t value = r.nextValue;
  r.nextValue += 4;  // handle values are multiples of four, as on Windows
  r.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> lookupObject(HANDLE handle, ObjectKind kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  auto it = r.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == r.objects.end() || it->second->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

std::size_t openHandleCount(ObjectKind kind) {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  std::size_t count = 0;
  for (const auto& entry : r.objects) {
    if (entry.second->kind() == kind) ++count;
  }
  return count;
}

std::size_t openHandleCount() {
  Registry& r = registry();
  std::lock_guard<std::mutex> guard(r.mutex);
  return r.objects.size();
}

}  // namespace w32

BOOL CloseHandle(HANDLE object) {
  std::shared_ptr<w32::KernelObject> released;
  {
    w32::Registry& r = w32::registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    auto it = r.objects.find(reinterpret_cast<std::uintptr_t>(object));
    if (it == r.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    released = std::move(it->second);
    r.objects.erase(it);
  }
  return TRUE;  // the object itself closes when its last user lets go, outside the lock
}
