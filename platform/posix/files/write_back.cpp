// Linux leaves written pages in memory until a tenth of it is dirty or they are 30 s old, so a
// large download kept the disk idle for its first gigabytes and then waited for all of them at
// FlushFileBuffers. Windows' lazy writer starts within a second. Starting the write-back of every
// few MiB as they are written (sync_file_range without waiting) keeps the disk busy alongside
// the transfer and leaves the flush little to do. Durability still comes from FlushFileBuffers.
#include "platform/posix/files/write_back.h"

#include <fcntl.h>

#include <mutex>

#include "platform/posix/files/file_object.h"

namespace w32 {

namespace {

constexpr off_t writeBackRun = off_t{8} << 20;

void writeBackPending(FileObject& file) {
  if (file.pendingEnd > file.pendingStart) {
    // A failure only means the pages wait for the kernel's own write-back.
    (void)sync_file_range(file.fd, file.pendingStart, file.pendingEnd - file.pendingStart, SYNC_FILE_RANGE_WRITE);
  }
  file.pendingStart = file.pendingEnd;
}

}  // namespace

void startWriteBack(FileObject& file, off_t offset, std::size_t count) {
  if (count == 0) return;
  std::lock_guard<std::mutex> guard(file.writeBackLock);
  if (offset != file.pendingEnd) {
    writeBackPending(file);
    file.pendingStart = offset;
  }
  file.pendingEnd = offset + static_cast<off_t>(count);
  if (file.pendingEnd - file.pendingStart >= writeBackRun) writeBackPending(file);
}

}  // namespace w32
