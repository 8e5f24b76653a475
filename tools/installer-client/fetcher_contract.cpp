#include "tools/installer-client/fetcher_contract.h"

#include "src/base/caller_contract.h"
#include "src/cache/cache_place.h"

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
  std::optional<CachePlacePaths> place = cachePlaceFor(digest);
  if (!place) return std::nullopt;
  return place->cacheDirectory;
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
  UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
  if (!event.valid()) return std::nullopt;
  if (GetLastError() == ERROR_ALREADY_EXISTS) return std::nullopt;  // closing it keeps the error
  return CancelEvent(std::move(name), std::move(event));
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
