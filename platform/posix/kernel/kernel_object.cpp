#include "platform/posix/kernel/kernel_object.h"

#include <mutex>
#include <unordered_set>

#include "platform/posix/kernel/handle_table.h"

namespace w32 {

namespace {

constexpr std::uintptr_t firstKernelHandle = 0x100;

HandleTable<KernelObject>& kernelHandles() {
  static auto* table = new HandleTable<KernelObject>(firstKernelHandle);  // outlives every static destructor
  return *table;
}

std::uintptr_t valueOf(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

// The handles with HANDLE_FLAG_INHERIT set.
struct InheritableSet {
  std::mutex mutex;
  std::unordered_set<std::uintptr_t> values;
};

InheritableSet& inheritableSet() {
  static auto* set = new InheritableSet;  // outlives every static destructor
  return *set;
}

}  // namespace

HANDLE registerObject(std::shared_ptr<KernelObject> object, bool inheritable) {
  HANDLE handle = reinterpret_cast<HANDLE>(kernelHandles().add(std::move(object)));
  if (inheritable) setInheritable(handle, true);
  return handle;
}

bool isOpenHandle(HANDLE handle) { return kernelHandles().find(valueOf(handle)) != nullptr; }

bool isInheritable(HANDLE handle) {
  InheritableSet& set = inheritableSet();
  std::lock_guard<std::mutex> guard(set.mutex);
  return set.values.count(valueOf(handle)) != 0;
}

void setInheritable(HANDLE handle, bool inheritable) {
  InheritableSet& set = inheritableSet();
  std::lock_guard<std::mutex> guard(set.mutex);
  if (inheritable) {
    set.values.insert(valueOf(handle));
  } else {
    set.values.erase(valueOf(handle));
  }
}

std::vector<HANDLE> inheritableHandles() {
  std::vector<std::uintptr_t> values;
  {
    InheritableSet& set = inheritableSet();
    std::lock_guard<std::mutex> guard(set.mutex);
    values.assign(set.values.begin(), set.values.end());
  }
  std::vector<HANDLE> handles;
  for (std::uintptr_t value : values) {
    if (kernelHandles().find(value) != nullptr) handles.push_back(reinterpret_cast<HANDLE>(value));
  }
  return handles;
}

std::shared_ptr<KernelObject> lookupObject(HANDLE handle, ObjectKind kind) {
  std::shared_ptr<KernelObject> object = kernelHandles().find(valueOf(handle));
  if (object == nullptr || object->kind() != kind) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

std::size_t openHandleCount(ObjectKind kind) {
  return kernelHandles().count([kind](const KernelObject& object) { return object.kind() == kind; });
}

std::size_t openHandleCount() { return kernelHandles().size(); }

}  // namespace w32

BOOL CloseHandle(HANDLE object) {
  // The object itself closes when its last user lets go, outside the table's lock.
  if (w32::kernelHandles().remove(w32::valueOf(object)) == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  w32::setInheritable(object, false);
  return TRUE;
}
