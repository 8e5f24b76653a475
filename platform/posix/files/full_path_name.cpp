// GetFullPathNameW: the Windows rules for turning any path into its full-path form. The current
// directory is the process's working directory: on drive C: when it lies inside that drive's
// directory, otherwise on drive Z:, which stands for the host's root as in Wine and which the
// platform does not offer, so that nothing relative to it lands on C:.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/posix/files/host_paths.h"
#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/wide_text.h"

namespace w32 {

namespace {

constexpr std::size_t maxFullPathLength = 32767;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool isDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Where the working directory lies on the host: inside the directory of drive C: (the part
// below it in rest), or elsewhere.
bool insideDriveC(const std::string& here, std::string& rest) {
  std::string root = driveRoot();
  char resolvedRoot[PATH_MAX];
  if (root.empty() || realpath(root.c_str(), resolvedRoot) == nullptr) return false;
  std::string base = resolvedRoot;
  if (base.size() > 1 && base.back() == '/') base.pop_back();
  if (here == base) {
    rest = "";
  } else if (base == "/" && here.size() > 1) {
    rest = here.substr(1);
  } else if (here.size() > base.size() && here.compare(0, base.size(), base) == 0 && here[base.size()] == '/') {
    rest = here.substr(base.size() + 1);
  } else {
    return false;
  }
  return true;
}

// The current directory in Windows form, always ending in a backslash.
std::wstring currentDirectory() {
  char cwd[PATH_MAX];
  // A working directory that cannot be named (removed, or too long) is left for the host's root.
  std::string here = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
  std::string rest;
  std::wstring drive = L"C:\\";
  if (!insideDriveC(here, rest)) {
    drive = L"Z:\\";
    rest = here.substr(1);
  }
  std::wstring result = drive + fromUtf8(rest);
  for (wchar_t& c : result) {
    if (c == L'/') c = L'\\';
  }
  if (result.back() != L'\\') result.push_back(L'\\');
  return result;
}

// Removes trailing dots and blanks, which Windows drops from the last component.
void trimLastComponent(std::wstring& component) {
  while (!component.empty() && (component.back() == L'.' || component.back() == L' ')) component.pop_back();
}

// Applies ".", ".." and doubled separators to the part after the prefix that cannot be left
// (drive root, or \\server\share\). A component followed by a separator loses one trailing dot;
// the last one loses all trailing dots and blanks, and when nothing is left of it the path ends
// in a backslash.
std::wstring collapse(const std::wstring& prefix, std::wstring_view rest) {
  std::vector<std::wstring> components;
  std::wstring current;
  bool endsWithSeparator = false;
  auto finishComponent = [&](bool last) {
    if (current == L".") {
    } else if (current == L"..") {
      if (!components.empty()) components.pop_back();
    } else if (!current.empty()) {
      if (last) {
        trimLastComponent(current);
        if (current.empty()) endsWithSeparator = true;
      } else if (current.back() == L'.') {
        current.pop_back();
      }
      if (!current.empty()) components.push_back(current);
    }
    current.clear();
  };
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (isSeparator(rest[i])) {
      finishComponent(false);
      endsWithSeparator = true;
    } else {
      current.push_back(rest[i]);
      endsWithSeparator = false;
    }
  }
  finishComponent(true);
  std::wstring result = prefix;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) result.push_back(L'\\');
    result += components[i];
  }
  if (endsWithSeparator && !components.empty()) result.push_back(L'\\');
  return result;
}

// \\server\share\rest: the server and share stay; only the rest is collapsed.
std::wstring uncFullPath(std::wstring_view path) {
  std::size_t i = 2;
  for (int part = 0; part < 2 && i < path.size(); ++part) {
    while (i < path.size() && !isSeparator(path[i])) ++i;
    if (i < path.size()) ++i;
  }
  std::wstring prefix(path.substr(0, i));
  for (wchar_t& c : prefix) {
    if (c == L'/') c = L'\\';
  }
  return collapse(prefix, path.substr(i));
}

}  // namespace

std::wstring fullPathForm(std::wstring_view path) {
  if (path.empty()) return std::wstring();
  if (path.size() >= 4 && path[0] == L'\\' && path[1] == L'\\' && path[2] == L'?' && path[3] == L'\\') {
    return std::wstring(path);  // a verbatim path is taken as it stands
  }
  if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) return uncFullPath(path);
  if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == L':') {
    if (path.size() >= 3 && isSeparator(path[2])) return collapse(std::wstring(path.substr(0, 2)) + L"\\", path.substr(3));
    // Drive-relative: the current directory of that drive, which is the root for every letter
    // but the current one.
    std::wstring current = currentDirectory();
    if (foldAscii(path[0]) == foldAscii(current[0])) return collapse(current.substr(0, 3), current.substr(3) + std::wstring(path.substr(2)));
    std::wstring root{path[0], L':', L'\\'};
    return collapse(root, path.substr(2));
  }
  std::wstring current = currentDirectory();
  if (isSeparator(path[0])) return collapse(current.substr(0, 3), path.substr(1));
  return collapse(current.substr(0, 3), current.substr(3) + std::wstring(path));
}

}  // namespace w32

DWORD GetFullPathNameW(LPCWSTR fileName, DWORD bufferLength, LPWSTR buffer, LPWSTR* filePart) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The limit holds for what is given as much as for the answer, however short ".." makes it.
  if (std::wcslen(fileName) > w32::maxFullPathLength) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  std::wstring full = w32::fullPathForm(fileName);
  if (full.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  if (full.size() > w32::maxFullPathLength) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  DWORD length = static_cast<DWORD>(full.size());
  if (buffer == nullptr || bufferLength <= length) return length + 1;  // room needed, with the terminator
  full.copy(buffer, full.size());
  buffer[length] = L'\0';
  if (filePart != nullptr) {
    std::size_t lastSeparator = full.find_last_of(L'\\');
    *filePart = (lastSeparator == std::wstring::npos || lastSeparator + 1 == full.size()) ? nullptr
                                                                                           : buffer + lastSeparator + 1;
  }
  return length;
}
