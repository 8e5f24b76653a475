// Kernel objects of the platform (files, events) behind HANDLE values.
//
// A HANDLE is an opaque number that the registry maps to a shared object, so that a stale or
// foreign handle is refused with ERROR_INVALID_HANDLE instead of being dereferenced, and so
// that the objects of each kind that are still open can be counted.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

enum class ObjectKind { File, Event, Process, Thread, Job };

class KernelObject {
 public:
  explicit KernelObject(ObjectKind kind) : kind_(kind) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  ObjectKind kind() const { return kind_; }

 private:
  ObjectKind kind_;
};

// Registers the object and returns its new handle, inheritable by child processes or not.
HANDLE registerObject(std::shared_ptr<KernelObject> object, bool inheritable = false);

// Whether the handle is open, of any kind.
bool isOpenHandle(HANDLE handle);

// HANDLE_FLAG_INHERIT of an open handle. Handle values are never used twice, so a closed
// handle's flag cannot pass to another.
bool isInheritable(HANDLE handle);
void setInheritable(HANDLE handle, bool inheritable);

// Every open handle that is inheritable.
std::vector<HANDLE> inheritableHandles();

// The object behind a handle if it is open and of this kind; otherwise null, with the last
// error set to ERROR_INVALID_HANDLE.
std::shared_ptr<KernelObject> lookupObject(HANDLE handle, ObjectKind kind);

template <typename T>
std::shared_ptr<T> lookup(HANDLE handle, ObjectKind kind) {
  return std::static_pointer_cast<T>(lookupObject(handle, kind));
}

// How many handles of this kind are open in the process.
std::size_t openHandleCount(ObjectKind kind);

// How many kernel handles of every kind are open in the process.
std::size_t openHandleCount();

}  // namespace w32
