// The calls on an open file handle: information, size, pointer, length, read, write, flush.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/files/durability_record.h"
#include "platform/posix/files/file_object.h"
#include "platform/posix/files/read_only_attribute.h"
#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/error_mapping.h"

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t unixEpochAsFileTime = 116444736000000000ull;

FILETIME toFileTime(const timespec& time) {
  std::uint64_t ticks = unixEpochAsFileTime + static_cast<std::uint64_t>(time.tv_sec) * 10000000ull +
                        static_cast<std::uint64_t>(time.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

DWORD attributesOf(const w32::FileObject& file, const struct stat& info) {
  if (file.isLink) {
    return FILE_ATTRIBUTE_REPARSE_POINT | (file.linkToDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return FILE_ATTRIBUTE_ARCHIVE | (w32::readOnlyByDescriptor(file.fd) ? FILE_ATTRIBUTE_READONLY : 0);
}

// The file's data calls need a descriptor with data access; a link or an attributes-only handle
// has none, and Windows refuses such calls with ERROR_ACCESS_DENIED.
bool needsAccess(const w32::FileObject& file, bool write) {
  if (write ? file.canWrite : file.canRead) return true;
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

// Where a read or write starts: the given offset on a synchronous handle, else -1 for the
// file pointer.
off_t startOffset(const OVERLAPPED* overlapped) {
  if (overlapped == nullptr) return -1;
  return static_cast<off_t>((std::uint64_t{overlapped->OffsetHigh} << 32) | overlapped->Offset);
}

}  // namespace

BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION information) {
  auto object = w32::lookupFile(file);
  if (!object) return FALSE;
  if (information == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  struct stat info;
  if (fstat(object->fd, &info) != 0) return w32::failFromErrno();
  information->dwFileAttributes = attributesOf(*object, info);
  information->ftCreationTime = toFileTime(info.st_ctim);
  information->ftLastAccessTime = toFileTime(info.st_atim);
  information->ftLastWriteTime = toFileTime(info.st_mtim);
  information->dwVolumeSerialNumber = static_cast<DWORD>(info.st_dev);
  std::uint64_t size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(info.st_nlink);
  information->nFileIndexHigh = static_cast<DWORD>(static_cast<std::uint64_t>(info.st_ino) >> 32);
  information->nFileIndexLow = static_cast<DWORD>(info.st_ino);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER fileSize) {
  auto object = w32::lookupFile(file);
  if (!object) return FALSE;
  if (fileSize == nullptr) return w32::failWith(ERROR_INVALID_PARAMETER);
  struct stat info;
  if (fstat(object->fd, &info) != 0) return w32::failFromErrno();
  fileSize->QuadPart = S_ISREG(info.st_mode) ? info.st_size : 0;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distanceToMove, PLARGE_INTEGER newFilePointer, DWORD moveMethod) {
  auto object = w32::lookupFile(file);
  if (!object) return FALSE;
  int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR
             : moveMethod == FILE_END   ? SEEK_END
                                        : -1;
  if (whence < 0 || object->isLink) return w32::failWith(ERROR_INVALID_PARAMETER);
  off_t base = 0;
  if (whence == SEEK_CUR) {
    base = lseek(object->fd, 0, SEEK_CUR);
  } else if (whence == SEEK_END) {
    struct stat info;
    base = fstat(object->fd, &info) == 0 ? info.st_size : -1;
  }
  if (base < 0) return w32::failFromErrno();
  LONGLONG target = 0;
  if (__builtin_add_overflow(static_cast<LONGLONG>(base), distanceToMove.QuadPart, &target) || target < 0) {
    return w32::failWith(ERROR_NEGATIVE_SEEK);
  }
  if (lseek(object->fd, static_cast<off_t>(target), SEEK_SET) < 0) return w32::failFromErrno();
  if (newFilePointer != nullptr) newFilePointer->QuadPart = target;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto object = w32::lookupFile(file);
  if (!object) return FALSE;
  if (!needsAccess(*object, true)) return FALSE;
  off_t position = lseek(object->fd, 0, SEEK_CUR);
  if (position < 0) return w32::failFromErrno();
  w32::recordDataChange(object->fd);
  if (ftruncate(object->fd, position) != 0) return w32::failFromErrno();
  return TRUE;
}

namespace {

// A pipe read returns as soon as anything has arrived; a pipe whose writers are all gone
// reports ERROR_BROKEN_PIPE, as on Windows.
BOOL readPipe(const w32::FileObject& pipe, LPVOID buffer, DWORD size, LPDWORD numberOfBytesRead) {
  ssize_t got;
  do {
    got = read(pipe.fd, buffer, size);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return w32::failFromErrno();
  if (got == 0 && size > 0) return w32::failWith(ERROR_BROKEN_PIPE);
  if (numberOfBytesRead != nullptr) *numberOfBytesRead = static_cast<DWORD>(got);
  return TRUE;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead, LPDWORD numberOfBytesRead,
              LPOVERLAPPED overlapped) {
  if (numberOfBytesRead != nullptr) *numberOfBytesRead = 0;
  auto object = w32::lookupFile(file);
  if (!object) return FALSE;
  if (!needsAccess(*object, false)) return FALSE;
  if (buffer == nullptr && numberOfBytesToRead > 0) return w32::failWith(ERROR_NOACCESS);
  if (object->isPipe) return readPipe(*object, buffer, numberOfBytesToRead, numberOfBytesRead);
  off_t offset = startOffset(overlapped);
  // A file read returns short only at the end of the file, so read until done or at the end.
  DWORD done = 0;
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (done < numberOfBytesToRead) {
    ssize_t got = offset >= 0 ? pread(object->fd, bytes + done, numberOfBytesToRead - done, offset + done)
                              : read(object->fd, bytes + done, numberOfBytesToRead - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (numberOfBytesRead != nullptr) *numberOfBytesRead = done;
      return w32::failFromErrno();
    }
    if (got == 0) break;
    done += static_cast<DWORD>(got);
  }
  if (offset >= 0) lseek(object->fd, offset + done, SEEK_SET);  // a synchronous handle moves on
  if (numberOfBytesRead != nullptr) *numberOfBytesRead = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite, LPDWORD numberOfBytesWritten,
               LPOVERLAPPED overlapped) {
  if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = 0;
  auto object = w32::lookupFile(file);
  if (!object) return FALSE;
  if (!needsAccess(*object, true)) return FALSE;
  if (buffer == nullptr && numberOfBytesToWrite > 0) return w32::failWith(ERROR_NOACCESS);
  off_t offset = startOffset(overlapped);
  DWORD done = 0;
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  if (numberOfBytesToWrite > 0) w32::recordDataChange(object->fd);
  while (done < numberOfBytesToWrite) {
    ssize_t put = offset >= 0 ? pwrite(object->fd, bytes + done, numberOfBytesToWrite - done, offset + done)
                              : write(object->fd, bytes + done, numberOfBytesToWrite - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = done;
      return w32::failFromErrno();
    }
    done += static_cast<DWORD>(put);
  }
  if (offset >= 0) lseek(object->fd, offset + done, SEEK_SET);
  if (numberOfBytesWritten != nullptr) *numberOfBytesWritten = done;
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto object = w32::lookupFile(file);
  if (!object) return FALSE;
  if (!needsAccess(*object, true)) return FALSE;
  if (fsync(object->fd) != 0) return w32::failFromErrno();
  w32::recordFlush(object->fd);
  return TRUE;
}
