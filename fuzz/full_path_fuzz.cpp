// GetFullPathNameW and the case-insensitive lookup of the POSIX platform over arbitrary paths, on a fresh
// drive C: made for the run. The full-path form must be sized and written exactly, be in normal
// form and stay the same when taken again; a path must never lead out of the drive's directory;
// and the letter case of a path must not change what it finds or opens.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/posix/files/host_paths.h"
#include "platform/posix/kernel/kernel_object.h"
#include "platform/win32.h"

namespace {

using fuzz::require;

constexpr std::size_t maxPathUnits = 512;

std::string& driveDirectory() {
  static std::string directory;
  return directory;
}

void removeDrive() {
  std::error_code ignored;
  std::filesystem::remove_all(driveDirectory(), ignored);
}

// Directories and files in mixed case, non-ASCII names, a trailing dot, and symbolic links that
// stay inside the drive (one to a directory, one to itself, one to nothing).
// The drive lies in TMPDIR (fuzz/run.sh gives each run its own, so that a crash leaves nothing
// behind elsewhere).
void makeDrive() {
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                        "/fuzz-drive-XXXXXX";
  require(mkdtemp(pattern.data()) != nullptr, "a drive directory can be made");
  driveDirectory() = pattern;
  namespace fs = std::filesystem;
  fs::path root = pattern;
  fs::path cache = root / "ProgramData/Quorvane/InstallerCache/9f2c4e1a7b3d5f60812a4c6e8b0d2f4a6c8e0b2d4f6a8c0e2b4d6f8a0c2e4b6d";
  for (const fs::path& dir : {cache, root / "ProgramData/Mixed Case", root / "ProgramData/\xC3\xBCn\xC3\xAF" "code Dir",
                              root / "ProgramData/trailing dot.", root / "Windows/System32"}) {
    fs::create_directories(dir);
  }
  for (const fs::path& file : {cache / "status.txt", cache / "payload.part", root / "ProgramData/Mixed Case/File.TXT",
                               root / "ProgramData/\xC3\xBCn\xC3\xAF" "code Dir/\xC3\x84\xC3\x96\xC3\x9C.txt",
                               root / "file-at-root.bin"}) {
    std::ofstream(file) << "x";
  }
  fs::create_directory_symlink("Quorvane", root / "ProgramData/link");
  fs::create_symlink("loop", root / "ProgramData/loop");
  fs::create_symlink("missing", root / "ProgramData/dangling");
  setenv("W32_DRIVE_C", pattern.c_str(), 1);
  // Relative paths resolve against C:\ProgramData.
  require(chdir((root / "ProgramData").c_str()) == 0, "the current directory lies inside the drive");
  std::atexit(removeDrive);
}

std::wstring fullPath(const std::wstring& path) {
  DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) {
    require(GetLastError() != ERROR_SUCCESS, "a failure sets the last error");
    return {};
  }
  // Exactly the size asked for, so that ASan sees any write past it.
  std::unique_ptr<WCHAR[]> buffer(new WCHAR[needed]);
  LPWSTR filePart = nullptr;
  DWORD written = GetFullPathNameW(path.c_str(), needed, buffer.get(), &filePart);
  require(written + 1 == needed && buffer[written] == L'\0' && std::wcslen(buffer.get()) == written,
          "the full path fills the size that was asked for");
  require(filePart == nullptr || (filePart > buffer.get() && filePart < buffer.get() + written),
          "the file part lies within the result");
  if (needed > 1) {
    std::unique_ptr<WCHAR[]> small(new WCHAR[needed - 1]);
    require(GetFullPathNameW(path.c_str(), needed - 1, small.get(), nullptr) == needed,
            "a buffer one short reports the size needed");
  }
  return std::wstring(buffer.get(), written);
}

bool isVerbatim(const std::wstring& path) { return path.rfind(L"\\\\?\\", 0) == 0; }

void checkNormalForm(const std::wstring& full) {
  if (isVerbatim(full)) return;
  require(full.find(L'/') == std::wstring::npos, "no forward slash is left");
  bool rooted = (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') || full.rfind(L"\\\\", 0) == 0;
  require(rooted, "a full path starts at a drive root or a server");
  // The server and share of a UNC path, or the "\\.\" and device of a device path, are names
  // of their own; what follows them is in normal form.
  std::size_t start = 3;
  if (full.rfind(L"\\\\", 0) == 0) {
    start = full.find(L'\\', 2);
    start = start == std::wstring::npos ? full.size() : full.find(L'\\', start + 1);
    start = start == std::wstring::npos ? full.size() : start + 1;
  }
  bool endsWithDotOrBlank = false;
  while (start < full.size()) {
    std::size_t end = full.find(L'\\', start);
    if (end == std::wstring::npos) end = full.size();
    std::wstring_view component(full.data() + start, end - start);
    // ".." can be left where "..." lost its trailing dot; the lookup refuses it (checkContainment).
    require(component != L".", "no . component is left");
    if (!component.empty() && (component.back() == L'.' || component.back() == L' ')) endsWithDotOrBlank = true;
    start = end + 1;
  }
  // Components that end in a dot or a blank are trimmed only when they are last, so a full path
  // that has one may still change when it is taken again; any other must stay as it is.
  if (!endsWithDotOrBlank) require(fullPath(full) == full, "the full path of a full path is itself");
}

// A path that resolves stays below the drive's directory, with no . or .. on the way.
void checkContainment(const w32::HostPath& host) {
  const std::string& root = driveDirectory();
  require(host.path.compare(0, root.size(), root) == 0 &&
              (host.path.size() == root.size() || host.path[root.size()] == '/'),
          "a path stays inside the drive");
  std::string rest = host.path.substr(root.size()) + "/";
  require(rest.find("/../") == std::string::npos && rest.find("/./") == std::string::npos &&
              rest.find("//") == std::string::npos,
          "a host path has no . or .. or empty component");
}

std::wstring flipAsciiCase(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  }
  return text;
}

struct Lookup {
  bool resolved;
  w32::HostPath host;
  DWORD resolveError;
  DWORD attributes;
  DWORD attributesError;
};

Lookup look(const std::wstring& path) {
  Lookup result{};
  SetLastError(ERROR_SUCCESS);
  result.resolved = w32::resolveHostPath(path.c_str(), result.host);
  result.resolveError = result.resolved ? ERROR_SUCCESS : GetLastError();
  SetLastError(ERROR_SUCCESS);
  result.attributes = GetFileAttributesW(path.c_str());
  result.attributesError = result.attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
  return result;
}

void checkCaseBlindness(const std::wstring& path) {
  Lookup given = look(path);
  Lookup flipped = look(flipAsciiCase(path));
  if (given.resolved) checkContainment(given.host);
  if (flipped.resolved) checkContainment(flipped.host);
  require(given.resolved == flipped.resolved && given.resolveError == flipped.resolveError,
          "letter case does not change whether a path resolves");
  require(given.attributes == flipped.attributes && given.attributesError == flipped.attributesError,
          "letter case does not change what a path finds");
  if (!given.resolved) return;
  require(given.host.parent == flipped.host.parent, "letter case does not change the directory found");
  if (given.attributes != INVALID_FILE_ATTRIBUTES) {
    require(given.host.path == flipped.host.path, "letter case does not change the object found");
  }
}

// The file identity that opening a path for reading gives, or none.
struct Identity {
  bool opened = false;
  DWORD volume = 0, indexHigh = 0, indexLow = 0;
  bool operator==(const Identity&) const = default;
};

Identity openForReading(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  Identity identity;
  if (file == INVALID_HANDLE_VALUE) return identity;
  BY_HANDLE_FILE_INFORMATION information{};
  require(GetFileInformationByHandle(file, &information), "an open file can be examined");
  identity = {true, information.dwVolumeSerialNumber, information.nFileIndexHigh, information.nFileIndexLow};
  require(CloseHandle(file), "an open file can be closed");
  return identity;
}

// Opening with either letter case reaches the same file, and leaves no handle behind.
void checkOpen(const std::wstring& path) {
  std::size_t before = w32::openHandleCount();
  require(openForReading(path) == openForReading(flipAsciiCase(path)), "letter case does not change the file opened");
  require(w32::openHandleCount() == before, "no handle is left open");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makeDrive();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::wstring path = fuzz::wideText(data, size);
  path = path.c_str();  // the calls read NUL-terminated text
  if (path.size() > maxPathUnits) return 0;
  std::wstring full = fullPath(path);
  if (!full.empty()) checkNormalForm(full);
  checkCaseBlindness(path);
  checkOpen(path);
  return 0;
}
