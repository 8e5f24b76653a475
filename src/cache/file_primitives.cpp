// Checked file primitives: every open refuses links, directories and files with several names,
// so the program never reads, writes or deletes anything through a name it does not own alone.
#include "src/cache/file_primitives.h"

#include "platform/win32.h"
#include "src/base/failure.h"
#include "src/cache/protected_descriptor.h"

namespace quorvane {

namespace {

constexpr DWORD smallFileLimit = 4096;
constexpr DWORD refusedAttributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

}  // namespace

std::wstring joinPath(const std::wstring& directory, const std::wstring& name) {
  std::wstring path = directory;
  path += L'\\';
  path += name;
  return path;
}

namespace {

UniqueFileHandle createWithoutFollowing(const std::wstring& path, DWORD desiredAccess, DWORD creationDisposition,
                                        DWORD shareMode) {
  // A file created here gets its own protection rather than what the directory hands down, so
  // that no other user can open it, and so hold it, whatever the directory allows them.
  SECURITY_ATTRIBUTES attributes = protectedAttributes();
  return UniqueFileHandle(CreateFileW(path.c_str(), desiredAccess, shareMode, &attributes, creationDisposition,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
}

// A plain file with exactly one name; on a raise the caller's owner closes the handle.
void checkIdentity(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(file, &information)) raiseLastError(FailureCategory::Local);
  if ((information.dwFileAttributes & refusedAttributes) != 0 || information.nNumberOfLinks != 1) {
    raiseError(FailureCategory::Local, ERROR_ACCESS_DENIED);
  }
}

}  // namespace

UniqueFileHandle openFileChecked(const std::wstring& path, DWORD desiredAccess, DWORD creationDisposition,
                                 DWORD shareMode) {
  UniqueFileHandle file = createWithoutFollowing(path, desiredAccess, creationDisposition, shareMode);
  if (!file.valid()) raiseLastError(FailureCategory::Local);
  checkIdentity(file.get());
  return file;
}

UniqueFileHandle openFileUnlessRefused(const std::wstring& path, DWORD desiredAccess, DWORD creationDisposition,
                                       DWORD shareMode) {
  UniqueFileHandle file = createWithoutFollowing(path, desiredAccess, creationDisposition, shareMode);
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) return file;
    raiseSystemError(FailureCategory::Local, error);
  }
  checkIdentity(file.get());
  return file;
}

std::uint64_t getFileSizeChecked(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) raiseLastError(FailureCategory::Local);
  return static_cast<std::uint64_t>(size.QuadPart);
}

void seekChecked(HANDLE file, std::uint64_t offset) {
  LARGE_INTEGER distance;
  distance.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, distance, nullptr, FILE_BEGIN)) raiseLastError(FailureCategory::Local);
}

void writeAllChecked(HANDLE file, const void* data, DWORD size) {
  DWORD written = 0;
  if (!WriteFile(file, data, size, &written, nullptr)) raiseLastError(FailureCategory::Local);
  // A write that succeeds short leaves no error of its own; on a local disk it means the disk is full.
  if (written != size) raiseError(FailureCategory::Local, ERROR_HANDLE_DISK_FULL);
}

DWORD readSomeChecked(HANDLE file, void* data, DWORD size) {
  DWORD read = 0;
  if (!ReadFile(file, data, size, &read, nullptr)) raiseLastError(FailureCategory::Local);
  return read;
}

void flushChecked(HANDLE file) {
  if (!FlushFileBuffers(file)) raiseLastError(FailureCategory::Local);
}

void truncateToEmpty(HANDLE file) {
  seekChecked(file, 0);
  if (!SetEndOfFile(file)) raiseLastError(FailureCategory::Local);
}

std::string readSmallFile(const std::wstring& path) {
  if (!isPresent(path)) return std::string();
  UniqueFileHandle file = openFileChecked(path, GENERIC_READ, OPEN_EXISTING, FILE_SHARE_READ);
  std::uint64_t size = getFileSizeChecked(file.get());
  if (size > smallFileLimit) raiseError(FailureCategory::Local, ERROR_INVALID_DATA);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // One read of the whole size: a file that shrank meanwhile gives what was there.
  bytes.resize(readSomeChecked(file.get(), bytes.data(), static_cast<DWORD>(size)));
  return bytes;
}

void writeWholeFile(const std::wstring& path, const std::string& bytes) {
  UniqueFileHandle file = openFileChecked(path, GENERIC_WRITE, OPEN_ALWAYS, FILE_SHARE_READ);
  truncateToEmpty(file.get());
  writeAllChecked(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()));
  flushChecked(file.get());
}

void clearReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  if (!SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
    raiseLastError(FailureCategory::Local);
  }
}

// A read-only attribute that another program gave one of the program's files would otherwise
// make every later run and cleanup fail on it for good.
void deleteFileChecked(const std::wstring& path) {
  if (!isPresent(path)) return;
  openFileChecked(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_SHARE_READ);  // identity check, closed at once
  clearReadOnly(path);
  if (!DeleteFileW(path.c_str())) raiseLastError(FailureCategory::Local);
}

bool isPresent(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace quorvane
