// The one fetcher an installer may start elevated: the program its build made, found at a full
// path where only administrators can change it, and held so that nobody can replace it until
// the child has started.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "src/cache/directory_descriptor.h"
#include "src/base/unique_owner.h"

namespace quorvane {

enum class FetcherRefusal {
  RelativePath,       // not a full path: it would be looked up from the current directory
  NotPlainPath,       // a \\?\ or \\.\ path, which the checks do not judge by its folders
  PathTooLong,        // MAX_PATH characters or more: longer than the checks and the start can take
  ChangeableByOthers, // the file or a folder above it lets someone other than administrators change it
  NotTheBuiltFetcher, // another program than the fetcher this build made
};

// The pin of the fetcher that the build made with this program (computeFetcherPin), in 64
// lowercase hexadecimal digits (a unit that the build generates from the finished fetcher).
extern const wchar_t* const builtFetcherPin;

// The pins a NotTheBuiltFetcher refusal names; found is empty where the file has none.
struct FetcherPins {
  std::wstring expected;
  std::wstring found;
};

struct FetcherCheck {
  // Open with read sharing only for as long as this lives: nobody can write, rename or delete
  // the file meanwhile.
  UniqueFileHandle file;
  // Every folder above the file but the drive root (which has no name to change), open without
  // delete sharing for as long as this lives: nobody can rename one and put another folder in its
  // place, so the path names the held file until the child has started from it.
  std::vector<UniqueFileHandle> folders;
  std::optional<FetcherRefusal> refusal;
  DWORD error = ERROR_SUCCESS;  // the file could not be opened or read
  FetcherPins pins;

  bool trusted() const { return file.valid() && !refusal && error == ERROR_SUCCESS; }
};

// Opens programPath and judges it against expectedPin. Raises nothing.
FetcherCheck checkFetcher(const std::wstring& programPath, const std::wstring& expectedPin = builtFetcherPin);

// Reads a file's or a directory's owner and DACL: readDirectoryDescriptor for the checks.
using DescriptorReader = DirectoryDescriptor (*)(const std::wstring& path);

// The file at fullPath (full-path form) and its own folder give write, delete, ownership and DACL
// rights to installers only, and every folder further up too but for the right to add a
// subfolder, as their descriptors are read by `read`. Raises nothing.
bool provenProtected(const std::wstring& fullPath, DescriptorReader read = readDirectoryDescriptor);

// What a person does about a refusal, in one sentence; a NotTheBuiltFetcher refusal names the
// beginnings of both pins, so that the person can tell which build each file came from.
std::string describeRefusal(FetcherRefusal refusal, const FetcherPins& pins);

}  // namespace quorvane
