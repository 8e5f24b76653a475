// Events: the handle side (access rights, the registry) over the shared state.
#include <memory>
#include <string>

#include "platform/posix/kernel/event_names.h"
#include "platform/posix/kernel/kernel_object.h"
#include "platform/posix/kernel/shared_event.h"
#include "platform/posix/kernel/w32_sync.h"
#include "platform/posix/process/process_object.h"

namespace w32 {

namespace {

class EventObject : public KernelObject {
 public:
  EventObject(std::shared_ptr<SharedEvent> event, DWORD access, bool named)
      : KernelObject(ObjectKind::Event), event_(std::move(event)), access_(access), named_(named) {}

  SharedEvent& event() const { return *event_; }
  bool allows(DWORD right) const { return (access_ & right) == right; }
  bool named() const { return named_; }

 private:
  std::shared_ptr<SharedEvent> event_;
  DWORD access_;
  bool named_;
};

// The event behind a handle if the handle holds these rights; null with the last error otherwise.
std::shared_ptr<EventObject> eventWithRight(HANDLE handle, DWORD right) {
  std::shared_ptr<EventObject> object = lookup<EventObject>(handle, ObjectKind::Event);
  if (object != nullptr && !object->allows(right)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return object;
}

HANDLE registerEvent(std::shared_ptr<SharedEvent> event, DWORD access, bool named) {
  return registerObject(std::make_shared<EventObject>(std::move(event), access, named));
}

bool hasName(LPCWSTR name) { return name != nullptr && name[0] != L'\0'; }

}  // namespace

BOOL keepEventName(HANDLE event) {
  std::shared_ptr<EventObject> object = lookup<EventObject>(event, ObjectKind::Event);
  if (object == nullptr) return FALSE;
  if (!object->named()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->event().keepName();
  return TRUE;
}

BOOL deleteEventName(LPCWSTR name) {
  std::string fileName;
  DWORD error = hasName(name) ? eventFileName(name, fileName) : ERROR_INVALID_PARAMETER;
  if (error == ERROR_SUCCESS) error = SharedEvent::deleteName(fileName);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace w32

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  DWORD error = ERROR_SUCCESS;
  if (!w32::hasName(name)) {
    std::shared_ptr<w32::SharedEvent> event = w32::SharedEvent::createPrivate(manualReset, initialState, error);
    if (event == nullptr) {
      SetLastError(error);
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return w32::registerEvent(std::move(event), EVENT_ALL_ACCESS, false);
  }
  std::string fileName;
  error = w32::eventFileName(name, fileName);
  w32::SharedEvent::Disposition disposition = w32::SharedEvent::Disposition::Created;
  std::shared_ptr<w32::SharedEvent> event;
  if (error == ERROR_SUCCESS) {
    event = w32::SharedEvent::openNamed(fileName, true, manualReset, initialState, disposition, error);
  }
  if (event == nullptr) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = w32::registerEvent(std::move(event), EVENT_ALL_ACCESS, true);
  SetLastError(disposition == w32::SharedEvent::Disposition::Existing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

HANDLE OpenEventW(DWORD desiredAccess, BOOL, LPCWSTR name) {
  std::string fileName;
  DWORD error = w32::hasName(name) ? w32::eventFileName(name, fileName) : ERROR_INVALID_PARAMETER;
  w32::SharedEvent::Disposition disposition = w32::SharedEvent::Disposition::Existing;
  std::shared_ptr<w32::SharedEvent> event;
  if (error == ERROR_SUCCESS) event = w32::SharedEvent::openNamed(fileName, false, false, false, disposition, error);
  if (event == nullptr) {
    SetLastError(error);
    return nullptr;
  }
  // The object directory belongs to this user alone, so every right asked for is granted.
  return w32::registerEvent(std::move(event), desiredAccess, true);
}

BOOL SetEvent(HANDLE event) {
  std::shared_ptr<w32::EventObject> object = w32::eventWithRight(event, EVENT_MODIFY_STATE);
  if (object == nullptr) return FALSE;
  object->event().set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  std::shared_ptr<w32::EventObject> object = w32::eventWithRight(event, EVENT_MODIFY_STATE);
  if (object == nullptr) return FALSE;
  object->event().reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (auto process = w32::lookup<w32::ProcessObject>(handle, w32::ObjectKind::Process)) {
    return process->wait(milliseconds);
  }
  std::shared_ptr<w32::EventObject> object = w32::eventWithRight(handle, SYNCHRONIZE);
  if (object == nullptr) return WAIT_FAILED;
  return object->event().wait(milliseconds);
}
