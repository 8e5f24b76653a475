// The fetcher that the client-side tests start: the program this test binary was built to start
// (quorvane_starts_fetcher), installed on a test drive as root installs it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/unit/temp_drive.h"

// The program this test binary was built to start, from this build.
inline std::filesystem::path builtFetcher() {
  const char* buildDir = std::getenv("QUORVANE_BUILD_DIR");
  return std::filesystem::path(buildDir != nullptr ? buildDir : "") / "variants" / "qf-small";
}

// Installs the built fetcher at `relative` below the drive as root installs it: owned by root
// and changeable by root alone, in folders that are too.
inline void installFetcher(const TempDrive& drive, const std::string& relative) {
  std::filesystem::path target = drive.host(relative);
  std::filesystem::create_directories(target.parent_path());
  for (std::filesystem::path p = target.parent_path(); p.string().size() >= drive.host().size(); p = p.parent_path()) {
    chmod(p.c_str(), 0755);
  }
  std::filesystem::copy_file(builtFetcher(), target, std::filesystem::copy_options::overwrite_existing);
  chmod(target.c_str(), 0755);
}
