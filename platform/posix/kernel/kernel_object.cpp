#include "platform/posix/kernel/kernel_object.h"

#include "platform/posix/kernel/handle_table.h"

namespace w32 {

namespace {

constexpr std::uintptr_t firstKernelHandle = 0x100;

HandleTable<KernelObject>& kernelHandles() {
  static auto* table = new HandleTable<KernelObject>(firstKernelHandle);  // outlives every static destructor
  return *table;
}

std::uintptr_t valueOf(HANDLE handle) { return reinterpret_cast<std::uintptr_t>(handle); }

}  // namespace

HANDLE registerObject(std::shared_ptr<KernelObject> object) {
  return reinterpret_cast<HANDLE>(kernelHandles().add(std::move(object)));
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
  return TRUE;
}
