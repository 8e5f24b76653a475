// Where a payload's cache directory is: <ProgramData>\Quorvane\InstallerCache\<digest>, the one
// place that the fetcher accepts and that its callers pass to it.
#pragma once

#include <optional>
#include <string>

namespace quorvane {

struct CachePlacePaths {
  std::wstring programData;     // the machine's ProgramData folder
  std::wstring companyFolder;   // <ProgramData>\Quorvane
  std::wstring storeFolder;     // <ProgramData>\Quorvane\InstallerCache
  std::wstring cacheDirectory;  // <ProgramData>\Quorvane\InstallerCache\<digest>
};

// The place for the payload whose SHA-256 is digest, written as given, or nothing when the system
// names no ProgramData folder. Raises nothing.
std::optional<CachePlacePaths> cachePlaceFor(const std::wstring& digest);

}  // namespace quorvane
