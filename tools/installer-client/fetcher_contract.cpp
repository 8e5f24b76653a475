#include "tools/installer-client/fetcher_contract.h"

#include "src/base/caller_contract.h"

namespace quorvane {

namespace {

constexpr ULONG cancelSuffixBytes = 16;  // 128 random bits
static_assert(cancelSuffixBytes * 2 <= CancelEventName::maxSuffixLength);

}  // namespace

bool isBuiltPayload(const std::wstring& digest) {
  const std::wstring built = builtPayloadDigest;
  if (digest.size() != built.size()) return false;
  for (std::size_t i = 0; i < digest.size(); ++i) {
    wchar_t c = digest[i] >= L'A' && digest[i] <= L'F' ? static_cast<wchar_t>(digest[i] - L'A' + L'a') : digest[i];
    if (c != built[i]) return false;
  }
  return true;
}

std::optional<std::wstring> cacheDirectoryFor(const std::wstring& digest) {
  PWSTR raw = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &raw);
  UniqueCoTaskText programData(raw);  // to be freed even when the call fails
  if (FAILED(result)) return std::nullopt;
  return std::wstring(programData.get()) + L"\\" + CachePlace::companyDirectory + L"\\" + CachePlace::storeDirectory +
         L"\\" + digest;
}

std::optional<CancelEvent> CancelEvent::create() {
  BYTE random[cancelSuffixBytes];
  if (BCryptGenRandom(nullptr, random, cancelSuffixBytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return std::nullopt;
  std::wstring name = CancelEventName::prefix;
  static const wchar_t hexDigits[] = L"0123456789abcdef";
  for (BYTE b : random) {
    name += hexDigits[b >> 4];
    name += hexDigits[b & 0x0F];
  }
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (event == nullptr) return std::nullopt;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(event);
    SetLastError(ERROR_ALREADY_EXISTS);
    return std::nullopt;
  }
  return CancelEvent(std::move(name), event);
}

std::vector<std::wstring> downloadArguments(const std::wstring& cacheDirectory, const std::wstring& eventName) {
  return {CommandOption::cacheDir, cacheDirectory, CommandOption::status, cacheDirectory + L"\\" + CachePlace::statusFile,
          CommandOption::cancelEvent, eventName};
}

std::vector<std::wstring> cleanupArguments(const std::wstring& cacheDirectory) {
  return {CommandOption::cleanup, cacheDirectory};
}

std::vector<std::wstring> checkUrlArguments(const std::wstring& url) {
  return {CommandOption::validateUrl, url};
}

}  // namespace quorvane
