// What Windows made of the application manifest of this program: the version that it reports (a
// program not declared for Windows 10 is told 6.2), the run level requested, and the supported
// systems declared. Built by test_release.py with the manifest read back from the release.
#include <windows.h>

#include <cstdio>

int main() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  std::printf("version=%lu.%lu\n", version.dwMajorVersion, version.dwMinorVersion);

  // The process's default activation context, which the manifest of the program made.
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
  if (QueryActCtxW(0, nullptr, nullptr, RunlevelInformationInActivationContext, &level,
                   sizeof level, nullptr)) {
    std::printf("run_level=%d\nui_access=%lu\n", static_cast<int>(level.RunLevel), level.UiAccess);
  }

  // A count, then one element per supportedOS entry holding its GUID; printed raw, as the
  // element's layout differs between SDKs.
  alignas(8) unsigned char buffer[1024];
  SIZE_T size = 0;
  if (QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, buffer,
                   sizeof buffer, &size)) {
    std::printf("compatibility=");
    for (SIZE_T i = 0; i < size && i < sizeof buffer; ++i) std::printf("%02x", buffer[i]);
    std::printf("\n");
  }
}
