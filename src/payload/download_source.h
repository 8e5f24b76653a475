// The one payload this program fetches: its address, digest and size, fixed at build time.
#pragma once

#include <cstdint>
#include <string>

struct DownloadSource {
  std::wstring downloadUrl;     // "https://" + downloadHost + downloadPath
  std::wstring downloadHost;
  std::wstring downloadPath;    // "/releases/Quorvane/8.1.0/" + expectedDigest + ".7z"
  std::wstring expectedDigest;
  std::uint64_t expectedSize = 0;
};

const DownloadSource& downloadSource();
