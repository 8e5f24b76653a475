// SHGetKnownFolderPath for the one folder the program asks for, FOLDERID_ProgramData.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/posix/files/host_paths.h"
#include "platform/posix/files/w32_shell.h"

const KNOWNFOLDERID FOLDERID_ProgramData = {0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};

namespace {

constexpr HRESULT pathNotFound = static_cast<HRESULT>(0x80070000u | ERROR_PATH_NOT_FOUND);
constexpr wchar_t programDataPath[] = L"C:\\ProgramData";

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

HRESULT SHGetKnownFolderPath(REFKNOWNFOLDERID folderId, DWORD, HANDLE, PWSTR* path) {
  if (path == nullptr) return E_INVALIDARG;
  *path = nullptr;
  if (!sameGuid(folderId, FOLDERID_ProgramData)) return E_INVALIDARG;
  std::string root = w32::driveRoot();
  struct stat info;
  if (root.empty() || stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return pathNotFound;
  auto* copy = static_cast<PWSTR>(CoTaskMemAlloc(sizeof programDataPath));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, programDataPath, sizeof programDataPath);
  *path = copy;
  return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes == 0 ? 1 : bytes); }

void CoTaskMemFree(LPVOID memory) { std::free(memory); }
