// The state of one event in memory that processes share, and the names of events.
//
// A named event is a small file in the object directory (platform/posix/object_directory.h),
// mapped by every handle. Each handle keeps its own open file description with a shared
// flock() on it, so that the last handle to close, in whichever process, can tell that it is
// the last (an exclusive lock then succeeds) and remove the name, as Windows destroys a named
// object with its last handle. A process that dies drops its locks with it. A name that is
// kept (keepName) stays until it is deleted (deleteName), standing in for an installer that
// holds its handle for the whole run.
#pragma once

#include <memory>
#include <string>

#include "platform/posix/kernel/w32_base.h"

namespace w32 {

// The file name of an event name in the object directory, or 0 with the Windows error for a
// name that cannot be an event's. "Local\" and a bare name share the session's namespace;
// "Global\" has its own. The rest is written as the hexadecimal digits of its UTF-8 bytes, so
// that no name can form a path.
DWORD eventFileName(const WCHAR* name, std::string& fileName);

struct SharedEventState;

class SharedEvent {
 public:
  enum class Disposition { Created, Existing };

  static std::shared_ptr<SharedEvent> createPrivate(bool manualReset, bool initialState, DWORD& error);

  // Opens the event of that file name, or creates it when createIfAbsent is set.
  static std::shared_ptr<SharedEvent> openNamed(const std::string& fileName, bool createIfAbsent, bool manualReset,
                                                bool initialState, Disposition& disposition, DWORD& error);

  // Removes the name; handles already open keep their object. ERROR_FILE_NOT_FOUND when absent.
  static DWORD deleteName(const std::string& fileName);

  ~SharedEvent();
  SharedEvent(const SharedEvent&) = delete;
  SharedEvent& operator=(const SharedEvent&) = delete;

  void set();
  void reset();
  // WAIT_OBJECT_0 or WAIT_TIMEOUT; an automatic-reset event is consumed by the one wait that
  // returns WAIT_OBJECT_0.
  DWORD wait(DWORD milliseconds);

  // The name outlives the last handle until deleteName.
  void keepName();

 private:
  SharedEvent(SharedEventState* state, int fd, std::string fileName);

  SharedEventState* state_;
  int fd_;  // -1 for a private event
  std::string fileName_;
};

}  // namespace w32
