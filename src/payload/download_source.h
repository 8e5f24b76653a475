// The one payload this program fetches: its release, address, digest and size, fixed at build
// time.
#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

struct DownloadSource {
  std::wstring downloadUrl;     // "https://" + downloadHost + downloadPath
  std::wstring downloadHost;
  std::wstring downloadPath;    // "/releases/Quorvane/" + releaseVersion + "/" + expectedDigest + ".7z"
  std::wstring expectedDigest;
  std::uint64_t expectedSize = 0;
  std::wstring releaseVersion;  // the project's version, which the User-Agent names too
};

// The source of a payload from its four settings; the address is composed from them.
DownloadSource composeDownloadSource(std::wstring downloadHost, std::wstring expectedDigest, std::uint64_t expectedSize,
                                     std::wstring releaseVersion);

// This program's source, from its build-time settings. Read by the run's top layer alone, which
// passes what the layers below need.
const DownloadSource& downloadSource();

}  // namespace quorvane
