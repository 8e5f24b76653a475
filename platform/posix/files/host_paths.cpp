// Windows paths on the host: drive C: is W32_DRIVE_C, and each component is found without regard
// to case (NTFS's upper-case folding), so an existing entry is reached whatever letters the path
// uses while a new entry keeps the letters given.
#include "platform/posix/files/host_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cwctype>
#include <memory>
#include <vector>

#include "platform/posix/files/w32_files.h"
#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/kernel/wide_text.h"

namespace w32 {

namespace {

// glibc's simple upper-case mapping of the C.UTF-8 locale, close to the table NTFS uses.
locale_t foldingLocale() {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

wchar_t upcase(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  if (c >= 0xD800 && c < 0xE000) return c;  // surrogate halves compare as they are
  locale_t locale = foldingLocale();
  return locale == static_cast<locale_t>(0) ? c : static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), locale));
}

bool sameNameIgnoringCase(std::wstring_view left, std::wstring_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (upcase(left[i]) != upcase(right[i])) return false;
  }
  return true;
}

bool isForbiddenInName(wchar_t c) {
  return c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' || c == L'*';
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

enum class Lookup { Found, Absent, Failed };

// Finds the entry of `directory` whose name equals `name` without regard to case; the exact
// spelling wins when several entries differ only in case.
Lookup findEntry(const std::string& directory, const std::wstring& name, std::string& realName) {
  std::string exact = toUtf8(name);
  struct stat info;
  if (fstatat(AT_FDCWD, (directory + "/" + exact).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    realName = exact;
    return Lookup::Found;
  }
  if (errno != ENOENT) {
    if (errno == ENOTDIR) errno = ENOENT;
    return errno == ENOENT ? Lookup::Absent : Lookup::Failed;
  }
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
  if (!dir) return errno == ENOENT || errno == ENOTDIR ? Lookup::Absent : Lookup::Failed;
  while (dirent* entry = readdir(dir.get())) {
    std::string candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (sameNameIgnoringCase(fromUtf8(candidate), name)) {
      realName = candidate;
      return Lookup::Found;
    }
  }
  return Lookup::Absent;
}

std::vector<std::wstring> splitComponents(std::wstring_view rest) {
  std::vector<std::wstring> components;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find(L'\\', start);
    if (end == std::wstring_view::npos) end = rest.size();
    if (end > start) components.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return components;
}

bool isDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::string driveRoot() {
  const char* root = std::getenv("W32_DRIVE_C");
  if (root == nullptr) return std::string();
  std::string result = root;
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

bool resolveHostPath(LPCWSTR windowsPath, HostPath& result) {
  if (windowsPath == nullptr) return failWith(ERROR_INVALID_PARAMETER);
  if (*windowsPath == L'\0') return failWith(ERROR_PATH_NOT_FOUND);
  std::wstring full = fullPathForm(windowsPath);
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    bool device = full.size() >= 3 && (full[2] == L'?' || full[2] == L'.');
    return failWith(device ? ERROR_PATH_NOT_FOUND : ERROR_BAD_NETPATH);
  }
  if (full.size() < 3 || foldAscii(full[0]) != L'c' || full[1] != L':') return failWith(ERROR_PATH_NOT_FOUND);
  std::string root = driveRoot();
  if (root.empty() || !isDirectory(root)) return failWith(ERROR_PATH_NOT_FOUND);

  std::vector<std::wstring> components = splitComponents(std::wstring_view(full).substr(3));
  for (const std::wstring& component : components) {
    // The full-path form can leave "..", from "..." losing a dot: never a step to the host's parent.
    if (component == L"." || component == L"..") return failWith(ERROR_INVALID_NAME);
    for (wchar_t c : component) {
      if (isForbiddenInName(c)) return failWith(ERROR_INVALID_NAME);
    }
  }
  result = HostPath{};
  result.trailingSeparator = full.size() > 3 && full.back() == L'\\';
  std::string directory = root;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    std::string realName;
    Lookup found = findEntry(directory, components[i], realName);
    if (found == Lookup::Failed) return failFromErrno();
    if (found == Lookup::Absent) return failWith(ERROR_PATH_NOT_FOUND);
    directory += "/" + realName;
    if (!isDirectory(directory)) return failWith(errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
  }
  result.parent = directory;
  if (components.empty()) {
    result.path = root;
    return true;
  }
  std::string realName;
  Lookup found = findEntry(directory, components.back(), realName);
  if (found == Lookup::Failed) return failFromErrno();
  result.givenName = toUtf8(components.back());
  result.name = found == Lookup::Found ? realName : result.givenName;
  result.path = directory + "/" + result.name;
  return true;
}

}  // namespace w32
