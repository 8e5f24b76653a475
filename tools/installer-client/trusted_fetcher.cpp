#include "tools/installer-client/trusted_fetcher.h"

#include "src/base/failure.h"
#include "src/cache/directory_chain.h"
#include "src/cache/directory_protection.h"
#include "src/integrity/file_digest.h"
#include "tools/installer-client/authenticode_digest.h"

namespace quorvane {

namespace {

constexpr std::size_t driveRootLength = 3;  // "C:\"

// "X:\..." or "\\...": a drive-relative ("C:x"), root-relative ("\x") or plain relative path
// would be resolved from the caller's current directory or drive.
bool isDriveForm(const std::wstring& path) {
  return path.size() >= driveRootLength && path[1] == L':' && path[2] == L'\\' &&
         ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

bool isFullPath(const std::wstring& path) {
  bool uncForm = path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
  return isDriveForm(path) || uncForm;
}

// "\\?\..." and "\\.\...": forms that skip the path rules or name a device.
bool isPlainPath(const std::wstring& path) {
  bool prefixed = path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
                  path[3] == L'\\';
  return !prefixed;
}

// The file and its own folder may give no one else any write right; a folder further up may let
// anyone add a subfolder (every Windows drive root does), which cannot change a name below it.
bool protectedEntry(const std::wstring& path, ACCESS_MASK rightsOpenToAnyone, DescriptorReader read) {
  DirectoryDescriptor entry = read(path);
  return grantsControlOnlyToInstallers(entry.owner, entry.dacl, rightsOpenToAnyone);
}

// The folder that holds path: for C:\a\b\f that is C:\a\b, then C:\a, then C:\ and then nothing.
std::wstring parentOf(const std::wstring& path) {
  if (path.size() <= driveRootLength) return std::wstring();
  std::size_t separator = path.rfind(L'\\');
  return path.substr(0, separator < driveRootLength ? driveRootLength : separator);
}

// Each folder from the drive root down, opened as a folder (not through a link) for listing,
// sharing everything but delete. Raises Failure (5, the error) for one that cannot be opened.
std::vector<UniqueFileHandle> holdFolders(const std::wstring& fullPath) {
  std::vector<std::wstring> chain;
  for (std::wstring folder = parentOf(fullPath); folder.size() > driveRootLength; folder = parentOf(folder)) {
    chain.push_back(folder);
  }
  std::vector<UniqueFileHandle> held;
  for (auto folder = chain.rbegin(); folder != chain.rend(); ++folder) {
    UniqueFileHandle handle(CreateFileW(folder->c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) raiseLastError(FailureCategory::Local);
    held.push_back(std::move(handle));
  }
  return held;
}

bool protectedChain(const std::wstring& fullPath, DescriptorReader read) {
  DWORD attributes = GetFileAttributesW(fullPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  const std::wstring folder = parentOf(fullPath);
  if (folder.size() > driveRootLength) validateDirectoryChain(folder);
  if (!protectedEntry(fullPath, 0, read) || !protectedEntry(folder, 0, read)) return false;
  for (std::wstring above = parentOf(folder); !above.empty(); above = parentOf(above)) {
    if (!protectedEntry(above, FILE_ADD_SUBDIRECTORY, read)) return false;
  }
  return true;
}

}  // namespace

// Raises nothing: a check that cannot be made proves nothing about the folders either.
bool provenProtected(const std::wstring& fullPath, DescriptorReader read) {
  try {
    requireDrivePathForm(fullPath);  // a network or removable drive is not the machine's to protect
    return protectedChain(fullPath, read);
  } catch (const Failure&) {
    return false;  // a reparse point on the way, a descriptor that cannot be read
  }
}

FetcherCheck checkFetcher(const std::wstring& programPath, const std::wstring& expectedPin) {
  FetcherCheck check;
  if (!isFullPath(programPath)) {
    check.refusal = FetcherRefusal::RelativePath;
    return check;
  }
  if (!isPlainPath(programPath)) {
    check.refusal = FetcherRefusal::NotPlainPath;
    return check;
  }
  try {
    const std::wstring fullPath = getFullPath(programPath);
    if (programPath.size() >= MAX_PATH || fullPath.size() >= MAX_PATH) {
      check.refusal = FetcherRefusal::PathTooLong;
      return check;
    }
    // Held before the file is opened and judged, so that what is judged is what stays in place.
    if (isDriveForm(fullPath)) check.folders = holdFolders(fullPath);
    check.file.reset(CreateFileW(fullPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!check.file.valid()) {
      check.error = GetLastError();
    } else if (!provenProtected(fullPath)) {
      check.refusal = FetcherRefusal::ChangeableByOthers;
    } else if (std::wstring pin = computeFetcherPin(check.file.get()); !digestMatches(pin, expectedPin)) {
      check.refusal = FetcherRefusal::NotTheBuiltFetcher;
      check.pins = {expectedPin, pin};
    }
  } catch (const Failure& failure) {
    check.error = static_cast<DWORD>(failure.code);
  }
  return check;
}

namespace {

// The first digits of a pin, enough to tell two builds apart in a sentence.
std::string pinBeginning(const std::wstring& pin) {
  constexpr std::size_t shownDigits = 16;
  std::string digits;
  for (wchar_t digit : pin.substr(0, shownDigits)) digits.push_back(static_cast<char>(digit));
  return digits;
}

}  // namespace

std::string describeRefusal(FetcherRefusal refusal, const FetcherPins& pins) {
  switch (refusal) {
    case FetcherRefusal::RelativePath:
      return "The fetcher was not started: its path is not a full path. Give the full path of quorvane-fetch.exe, "
             "in a folder that only administrators can change, such as Program Files.";
    case FetcherRefusal::NotPlainPath:
      return "The fetcher was not started: its path is a \\\\?\\ or device path, not a plain full path. Give its "
             "path as C:\\...\\quorvane-fetch.exe, in a folder that only administrators can change, such as "
             "Program Files.";
    case FetcherRefusal::PathTooLong:
      return "The fetcher was not started: its path is too long to check (" + std::to_string(MAX_PATH - 1) +
             " characters at most). Put quorvane-fetch.exe, by a shorter path, in a folder that only administrators "
             "can change, such as Program Files.";
    case FetcherRefusal::ChangeableByOthers:
      return "The fetcher was not started: someone other than the administrators can change it or a folder above "
             "it. Put quorvane-fetch.exe in a folder that only administrators can change, such as Program Files.";
    case FetcherRefusal::NotTheBuiltFetcher:
      return "The fetcher was not started: it is not the quorvane-fetch.exe that this setup was built with (" +
             (pins.found.empty() ? std::string("it is not a well-formed Windows program, so it has no pin")
                                 : "its pin begins " + pinBeginning(pins.found)) +
             "; this setup starts only the one whose pin begins " + pinBeginning(pins.expected) +
             "). Put the quorvane-fetch.exe that came with it in a folder that only administrators can change, "
             "such as Program Files.";
  }
  return "The fetcher was not started.";
}

}  // namespace quorvane
