#include "platform/posix/files/durability_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace w32 {
namespace {

constexpr const char* recordVariable = "W32_DURABILITY_RECORD";

// Opened at the first event and kept to the end of the process; -1 when nothing is recorded.
int recordDescriptor() {
  static const int fd = [] {
    const char* path = std::getenv(recordVariable);
    if (path == nullptr || *path == '\0') return -1;
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }();
  return fd;
}

std::string identity(const struct stat& info) {
  return std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(info.st_ino));
}

std::string lastElement(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One write(2) per line on an O_APPEND descriptor: lines of several threads never interleave.
void append(const std::string& line) {
  const int fd = recordDescriptor();
  if (fd < 0) return;
  const std::string text = line + "\n";
  ssize_t put = write(fd, text.data(), text.size());
  (void)put;  // a record that cannot be written shows as a missing line in the test
}

void recordFileEvent(const char* what, int fd) {
  if (recordDescriptor() < 0) return;
  struct stat info;
  if (fstat(fd, &info) != 0) return;
  append(std::string(what) + " " + identity(info));
}

}  // namespace

void recordDataChange(int fd) { recordFileEvent("write", fd); }

void recordFlush(int fd) { recordFileEvent("flush", fd); }

void recordRename(const struct stat& moved, const std::string& from, const std::string& to, bool writeThrough) {
  if (recordDescriptor() < 0) return;
  append("rename " + identity(moved) + " " + lastElement(from) + " " + lastElement(to) + " " +
         (writeThrough ? "1" : "0"));
}

}  // namespace w32
