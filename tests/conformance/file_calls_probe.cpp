// The file calls that the cache makes, on names in the probe's working directory: CreateFileW
// share modes and dispositions between two handles, FILE_FLAG_OPEN_REPARSE_POINT on a plain
// file, DeleteFileW and MoveFileExW on open and closed files, GetFileInformationByHandle,
// SetFilePointerEx, SetEndOfFile, ReadFile at the end, CreateDirectoryW, RemoveDirectoryW,
// GetFileAttributesW, and a file with the read-only attribute. One row per call: id|ok or fail|the error or the values it returns.
//
// Left out, with the reason (the POSIX platform's unit tests cover them):
// - sharing between two processes: the Wine lane proves it with download.lock held by
//   installer_side.exe (exit 5, code 32, no line);
// - a name still open with FILE_SHARE_DELETE after DeleteFileW, and MoveFileExW replacing a
//   target open with FILE_SHARE_DELETE (Wine 8: 5, the POSIX platform: done): Windows 10 has moved to
//   POSIX semantics for these where older versions refuse, so there is no one answer (the
//   status file's rename retries on 5 and 32 alike);
// - link counts above 1: nothing that src/ calls makes a second name;
// - SetEndOfFile on a handle opened for reading only: Wine 8 answers 87 where Windows refuses the
//   access (5), as the POSIX platform does;
// - opening a read-only file for writing or emptying, and replacing one by a rename: Wine 8 keeps
//   the attribute as the mode's write bits, which do not bind root (the lane's user), so it
//   opens, empties and replaces the file where Windows refuses with 5, as the POSIX platform does.
#include <string>

#include "platform/win32.h"
#include "tests/conformance/probe_output.h"

namespace {

constexpr DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

std::string outcome(bool ok) { return ok ? "ok" : "fail|" + probe::number(GetLastError()); }

HANDLE open(const WCHAR* name, DWORD access, DWORD share, DWORD disposition, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  return CreateFileW(name, access, share, nullptr, disposition, flags, nullptr);
}

void writeFile(const WCHAR* name, const char* text, DWORD size) {
  HANDLE file = open(name, GENERIC_WRITE, 0, CREATE_ALWAYS);
  DWORD written = 0;
  WriteFile(file, text, size, &written, nullptr);
  CloseHandle(file);
}

// The second open's answer while the first handle is open.
struct ShareCase {
  const char* id;
  DWORD firstAccess, firstShare, secondAccess, secondShare;
};

const ShareCase shareCases[] = {
    {"share-none-then-read", readWrite, 0, GENERIC_READ, shareAll},
    {"share-read-then-read", GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ},
    {"share-read-then-write", GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, shareAll},
    {"share-read-write-then-write", readWrite, FILE_SHARE_READ | FILE_SHARE_WRITE, GENERIC_WRITE,
     FILE_SHARE_READ | FILE_SHARE_WRITE},
    {"writer-then-share-read-only", GENERIC_WRITE, shareAll, GENERIC_READ, FILE_SHARE_READ},
    {"reader-then-share-read-only", GENERIC_READ, shareAll, GENERIC_READ, FILE_SHARE_READ},
    {"share-read-then-delete", GENERIC_READ, FILE_SHARE_READ, DELETE, shareAll},
    {"share-delete-then-delete", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, DELETE, shareAll},
    {"no-access-then-share-none", 0, shareAll, GENERIC_READ, 0},
    {"share-none-then-no-access", readWrite, 0, 0, shareAll},
};

void shareRows() {
  writeFile(L"shared.bin", "0123456789", 10);
  for (const ShareCase& c : shareCases) {
    HANDLE first = open(L"shared.bin", c.firstAccess, c.firstShare, OPEN_EXISTING);
    HANDLE second = open(L"shared.bin", c.secondAccess, c.secondShare, OPEN_EXISTING);
    probe::Row(c.id).field(first != INVALID_HANDLE_VALUE ? "first-ok" : "first-failed").field(
        outcome(second != INVALID_HANDLE_VALUE));
    if (second != INVALID_HANDLE_VALUE) CloseHandle(second);
    if (first != INVALID_HANDLE_VALUE) CloseHandle(first);
  }
}

void dispositionRows() {
  struct Case {
    const char* id;
    const WCHAR* name;
    DWORD disposition;
  } cases[] = {
      {"create-new-existing", L"shared.bin", CREATE_NEW},
      {"create-new-fresh", L"fresh.bin", CREATE_NEW},
      {"open-existing-missing", L"missing.bin", OPEN_EXISTING},
      {"open-existing-missing-folder", L"no-folder\\x.bin", OPEN_EXISTING},
      {"open-always-existing", L"shared.bin", OPEN_ALWAYS},
      {"open-always-fresh", L"fresh-2.bin", OPEN_ALWAYS},
      {"create-always-existing", L"shared.bin", CREATE_ALWAYS},
      {"create-in-missing-folder", L"no-folder\\x.bin", CREATE_NEW},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    HANDLE file = open(c.name, readWrite, 0, c.disposition);
    DWORD error = GetLastError();  // 183 on success where the file already existed
    probe::Row row(c.id);
    if (file == INVALID_HANDLE_VALUE) {
      row.field("fail").field(probe::number(error));
    } else {
      row.field("ok").field(probe::number(error));
      CloseHandle(file);
    }
  }
  writeFile(L"shared.bin", "0123456789", 10);
  HANDLE plain = open(L"shared.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  BY_HANDLE_FILE_INFORMATION info{};
  bool got = plain != INVALID_HANDLE_VALUE && GetFileInformationByHandle(plain, &info);
  probe::Row("open-reparse-point-flag-on-plain-file")
      .field(outcome(got))
      .field("links=" + probe::number(info.nNumberOfLinks))
      .field("size=" + probe::number(info.nFileSizeLow))
      .field("directory=" + probe::number((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
      .field("reparse=" + probe::number((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0));
  if (plain != INVALID_HANDLE_VALUE) CloseHandle(plain);
}

void pointerRows() {
  writeFile(L"sized.bin", "0123456789", 10);
  HANDLE file = open(L"sized.bin", readWrite, 0, OPEN_EXISTING);
  auto seek = [&](const char* id, LONGLONG distance, DWORD method) {
    LARGE_INTEGER move;
    move.QuadPart = distance;
    LARGE_INTEGER now;
    now.QuadPart = -1;
    bool ok = SetFilePointerEx(file, move, &now, method);
    probe::Row(id).field(outcome(ok)).field("at=" + probe::number(static_cast<unsigned long long>(now.QuadPart)));
  };
  auto size = [&](const char* id) {
    LARGE_INTEGER bytes;
    bytes.QuadPart = -1;
    bool ok = GetFileSizeEx(file, &bytes);
    probe::Row(id).field(outcome(ok)).field("size=" + probe::number(static_cast<unsigned long long>(bytes.QuadPart)));
  };
  seek("seek-begin-4", 4, FILE_BEGIN);
  seek("seek-current-plus-2", 2, FILE_CURRENT);
  seek("seek-end-minus-1", -1, FILE_END);
  seek("seek-before-start", -20, FILE_BEGIN);
  seek("seek-bad-method", 0, 7);
  seek("seek-begin-4-again", 4, FILE_BEGIN);
  probe::Row("set-end-at-4").field(outcome(SetEndOfFile(file)));
  size("size-after-cut");
  seek("seek-past-end-100", 100, FILE_BEGIN);
  probe::Row("set-end-at-100").field(outcome(SetEndOfFile(file)));
  size("size-after-growth");
  seek("seek-end", 0, FILE_END);
  char buffer[16];
  DWORD read = 99;
  bool ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr);
  probe::Row("read-at-end").field(outcome(ok)).field("read=" + probe::number(read));
  seek("seek-begin-0", 0, FILE_BEGIN);
  read = 99;
  ok = ReadFile(file, buffer, 6, &read, nullptr);
  probe::Row("read-first-6").field(outcome(ok)).field("read=" + probe::number(read)).field(std::string(buffer, 4));
  probe::Row("flush").field(outcome(FlushFileBuffers(file)));
  CloseHandle(file);
  HANDLE reader = open(L"sized.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  DWORD written = 99;
  probe::Row("write-read-only-handle").field(outcome(WriteFile(reader, "x", 1, &written, nullptr)));
  CloseHandle(reader);
}

void deleteAndMoveRows() {
  writeFile(L"victim.bin", "v", 1);
  writeFile(L"target.bin", "t", 1);
  HANDLE held = open(L"victim.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  probe::Row("delete-open-without-share-delete").field(outcome(DeleteFileW(L"victim.bin")));
  probe::Row("move-open-without-share-delete").field(outcome(MoveFileExW(L"victim.bin", L"moved.bin", 0)));
  probe::Row("replace-over-open-target")
      .field(outcome(MoveFileExW(L"target.bin", L"victim.bin", MOVEFILE_REPLACE_EXISTING)));
  CloseHandle(held);
  probe::Row("move-onto-existing").field(outcome(MoveFileExW(L"victim.bin", L"target.bin", 0)));
  probe::Row("move-onto-existing-write-through")
      .field(outcome(MoveFileExW(L"victim.bin", L"target.bin", MOVEFILE_WRITE_THROUGH)));
  probe::Row("move-replace-existing")
      .field(outcome(MoveFileExW(L"victim.bin", L"target.bin", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)));
  probe::Row("victim-after-move").field("attributes=" + probe::number(GetFileAttributesW(L"victim.bin")));
  probe::Row("move-missing-source").field(outcome(MoveFileExW(L"victim.bin", L"other.bin", 0)));
  probe::Row("move-to-fresh-name").field(outcome(MoveFileExW(L"target.bin", L"fresh-name.bin", MOVEFILE_WRITE_THROUGH)));
  probe::Row("delete-missing").field(outcome(DeleteFileW(L"target.bin")));
  probe::Row("delete-missing-folder").field(outcome(DeleteFileW(L"no-folder\\x.bin")));
  probe::Row("delete-closed").field(outcome(DeleteFileW(L"fresh-name.bin")));
}

// A read-only file: read and renamed, not deleted; its attribute goes with it.
void readOnlyRows() {
  writeFile(L"read-only.bin", "r", 1);
  probe::Row("set-read-only").field(outcome(SetFileAttributesW(L"read-only.bin", FILE_ATTRIBUTE_READONLY)));
  probe::Row("read-only-attributes").field("attributes=" + probe::number(GetFileAttributesW(L"read-only.bin")));
  HANDLE file = open(L"read-only.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  BY_HANDLE_FILE_INFORMATION info{};
  bool got = file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
  probe::Row("read-only-open-read")
      .field(outcome(got))
      .field("read-only=" + probe::number((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0));
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  probe::Row("read-only-delete").field(outcome(DeleteFileW(L"read-only.bin")));
  probe::Row("read-only-rename")
      .field(outcome(MoveFileExW(L"read-only.bin", L"renamed.bin", MOVEFILE_WRITE_THROUGH)));
  probe::Row("renamed-attributes").field("attributes=" + probe::number(GetFileAttributesW(L"renamed.bin")));
  probe::Row("clear-read-only").field(outcome(SetFileAttributesW(L"renamed.bin", FILE_ATTRIBUTE_NORMAL)));
  probe::Row("cleared-attributes").field("attributes=" + probe::number(GetFileAttributesW(L"renamed.bin")));
  probe::Row("cleared-delete").field(outcome(DeleteFileW(L"renamed.bin")));
}

void directoryRows() {
  probe::Row("create-directory").field(outcome(CreateDirectoryW(L"folder", nullptr)));
  probe::Row("create-directory-existing").field(outcome(CreateDirectoryW(L"folder", nullptr)));
  probe::Row("create-directory-over-file").field(outcome(CreateDirectoryW(L"shared.bin", nullptr)));
  probe::Row("create-directory-missing-parent").field(outcome(CreateDirectoryW(L"no-folder\\inner", nullptr)));
  writeFile(L"folder\\inside.bin", "i", 1);
  probe::Row("remove-non-empty").field(outcome(RemoveDirectoryW(L"folder")));
  probe::Row("remove-a-file").field(outcome(RemoveDirectoryW(L"shared.bin")));
  probe::Row("remove-missing").field(outcome(RemoveDirectoryW(L"no-folder")));
  probe::Row("delete-a-directory").field(outcome(DeleteFileW(L"folder")));
  HANDLE folder = open(L"folder", GENERIC_READ, shareAll, OPEN_EXISTING);
  probe::Row("open-a-directory-as-file").field(outcome(folder != INVALID_HANDLE_VALUE));
  if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
  DeleteFileW(L"folder\\inside.bin");
  probe::Row("remove-empty").field(outcome(RemoveDirectoryW(L"folder")));

  CreateDirectoryW(L"folder", nullptr);
  struct Case {
    const char* id;
    const WCHAR* name;
  } cases[] = {
      {"attributes-directory", L"folder"},
      {"attributes-missing", L"missing.bin"},
      {"attributes-missing-folder", L"no-folder\\x.bin"},
      {"attributes-below-a-file", L"shared.bin\\x"},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    DWORD attributes = GetFileAttributesW(c.name);
    probe::Row row(c.id);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      row.field("invalid").field(probe::number(GetLastError()));
    } else {
      row.field("directory=" + probe::number((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
          .field("reparse=" + probe::number((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0));
    }
  }
  DWORD plain = GetFileAttributesW(L"shared.bin");
  probe::Row("attributes-plain-file")
      .field("directory=" + probe::number((plain & FILE_ATTRIBUTE_DIRECTORY) != 0))
      .field("reparse=" + probe::number((plain & FILE_ATTRIBUTE_REPARSE_POINT) != 0));
  probe::Row("drive-type-c").field(probe::number(GetDriveTypeW(L"C:\\")));
}

}  // namespace

int main() {
  shareRows();
  dispositionRows();
  pointerRows();
  deleteAndMoveRows();
  readOnlyRows();
  directoryRows();
  return 0;
}
