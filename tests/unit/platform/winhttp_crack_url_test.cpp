// WinHttpCrackUrl of the POSIX platform: how it splits URLs, as the product and WinHTTP's
// documentation expect, including the rows the Wine comparison leaves out.
#include <gtest/gtest.h>

#include <cwchar>
#include <optional>
#include <string>

#include "platform/win32.h"

namespace {

struct Split {
  INTERNET_SCHEME scheme;
  INTERNET_PORT port;
  std::wstring host;
  std::optional<std::wstring> user;  // nullopt: no user information at all
  std::optional<std::wstring> password;
  std::wstring path;
  std::wstring extra;
};

struct CrackCase {
  const char* name;
  const wchar_t* url;
  DWORD error;  // ERROR_SUCCESS: the call succeeds with `split`
  Split split;
};

constexpr auto none = std::nullopt;

void PrintTo(const CrackCase& c, std::ostream* out) { *out << c.name; }

const CrackCase crackCases[] = {
    {"DownloadUrl", L"https://downloads.quorvane.test/releases/Quorvane/8.1.0/ab.7z", ERROR_SUCCESS,
     {INTERNET_SCHEME_HTTPS, 443, L"downloads.quorvane.test", none, none, L"/releases/Quorvane/8.1.0/ab.7z", L""}},
    {"PlainHttp", L"http://host/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 80, L"host", none, none, L"/p", L""}},
    {"SchemeInCapitals", L"HTTPS://Host/P", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"Host", none, none, L"/P", L""}},
    {"SchemeMixedCase", L"hTtP://h/", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 80, L"h", none, none, L"/", L""}},
    {"NoPath", L"https://host", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", none, none, L"", L""}},
    {"ExplicitPort", L"http://host:8080/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 8080, L"host", none, none, L"/p", L""}},
    {"Port443Written", L"https://host:443/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", none, none, L"/p", L""}},
    {"OtherSchemesDefault", L"https://host:80/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 80, L"host", none, none, L"/p", L""}},
    {"PortZero", L"http://host:0/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 0, L"host", none, none, L"/p", L""}},
    {"PortMaximum", L"http://host:65535/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 65535, L"host", none, none, L"/p", L""}},
    {"EmptyPortIsDefault", L"https://host:/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", none, none, L"/p", L""}},
    {"UserAndPassword", L"http://user:pass@host:81/p", ERROR_SUCCESS,
     {INTERNET_SCHEME_HTTP, 81, L"host", L"user", L"pass", L"/p", L""}},
    {"UserOnly", L"https://user@host/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", L"user", none, L"/p", L""}},
    {"PasswordOnly", L"https://:pass@host/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", L"", L"pass", L"/p", L""}},
    {"EmptyUserInformation", L"https://@host/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", L"", none, L"/p", L""}},
    {"PasswordWithColon", L"http://u:a:b@host/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 80, L"host", L"u", L"a:b", L"/p", L""}},
    {"FirstAtEndsUser", L"http://a@b@host/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 80, L"b@host", L"a", none, L"/p", L""}},
    {"AtInPathIsNoUser", L"http://host/p@x", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 80, L"host", none, none, L"/p@x", L""}},
    {"Query", L"https://host/p?q=1", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", none, none, L"/p", L"?q=1"}},
    {"Fragment", L"https://host/p#frag", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", none, none, L"/p", L"#frag"}},
    {"QueryAndFragment", L"https://host/p?q#f", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", none, none, L"/p", L"?q#f"}},
    {"QueryWithoutPath", L"https://host?q", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"host", none, none, L"", L"?q"}},
    {"FragmentWithoutPath", L"https://host:444#f", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 444, L"host", none, none, L"", L"#f"}},
    {"NothingDecoded", L"http://host/a%20b/../c?x%41", ERROR_SUCCESS,
     {INTERNET_SCHEME_HTTP, 80, L"host", none, none, L"/a%20b/../c", L"?x%41"}},
    {"SurrogatePairInPath", L"http://host/\xD83D\xDE00", ERROR_SUCCESS,
     {INTERNET_SCHEME_HTTP, 80, L"host", none, none, L"/\xD83D\xDE00", L""}},
    {"Ipv6Literal", L"http://[::1]:8080/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 8080, L"[::1]", none, none, L"/p", L""}},
    {"Ipv6LiteralDefaultPort", L"https://[::1]/p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTPS, 443, L"[::1]", none, none, L"/p", L""}},
    {"EmptyHost", L"http:///p", ERROR_SUCCESS, {INTERNET_SCHEME_HTTP, 80, L"", none, none, L"/p", L""}},
    {"Empty", L"", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, {}},
    {"NoScheme", L"host/path", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, {}},
    {"Ftp", L"ftp://host/p", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, {}},
    {"SchemePrefixOnly", L"httpsx://host/p", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, {}},
    {"EmptyScheme", L"://host/p", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, {}},
    {"OneSlash", L"https:/host/p", ERROR_WINHTTP_INVALID_URL, {}},
    {"NoSlash", L"https:host/p", ERROR_WINHTTP_INVALID_URL, {}},
    {"SchemeOnly", L"https://", ERROR_WINHTTP_INVALID_URL, {}},
    {"PortTooLarge", L"http://host:65536/p", ERROR_WINHTTP_INVALID_URL, {}},
    {"PortFarTooLarge", L"http://host:4294967377/p", ERROR_WINHTTP_INVALID_URL, {}},
    {"PortWithLetters", L"http://host:12a/p", ERROR_WINHTTP_INVALID_URL, {}},
    {"PortNegative", L"http://host:-1/p", ERROR_WINHTTP_INVALID_URL, {}},
    {"Ipv6Unclosed", L"http://[::1/p", ERROR_WINHTTP_INVALID_URL, {}},
    {"Ipv6TextAfterBracket", L"http://[::1]x/p", ERROR_WINHTTP_INVALID_URL, {}},
};

URL_COMPONENTS pointerRequest() {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);  // every component as a pointer into the URL
  parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUserNameLength = 1;
  parts.dwPasswordLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = 1;
  return parts;
}

std::optional<std::wstring> optionalText(const WCHAR* pointer, DWORD length) {
  if (pointer == nullptr) return std::nullopt;
  return std::wstring(pointer, length);
}

template <std::size_t N>
void giveBuffer(LPWSTR& pointer, DWORD& length, WCHAR (&buffer)[N]) {
  pointer = buffer;
  length = N;
}

URL_COMPONENTS emptyRequest() {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  return parts;
}

class CrackUrlTable : public testing::TestWithParam<CrackCase> {};

TEST_P(CrackUrlTable, SplitsAsWritten) {
  const CrackCase& c = GetParam();
  URL_COMPONENTS parts = pointerRequest();
  SetLastError(0);
  BOOL ok = WinHttpCrackUrl(c.url, 0, 0, &parts);
  if (c.error != ERROR_SUCCESS) {
    EXPECT_FALSE(ok);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.error));
    return;
  }
  ASSERT_TRUE(ok) << GetLastError();
  EXPECT_EQ(parts.nScheme, c.split.scheme);
  EXPECT_EQ(parts.nPort, c.split.port);
  EXPECT_EQ(std::wstring(parts.lpszHostName, parts.dwHostNameLength), c.split.host);
  EXPECT_EQ(optionalText(parts.lpszUserName, parts.dwUserNameLength), c.split.user);
  EXPECT_EQ(optionalText(parts.lpszPassword, parts.dwPasswordLength), c.split.password);
  EXPECT_EQ(std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength), c.split.path);
  EXPECT_EQ(std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength), c.split.extra);
  // Pointer requests point into the caller's own text.
  EXPECT_EQ(parts.lpszScheme, c.url);
  EXPECT_GE(parts.lpszUrlPath, c.url);
}

INSTANTIATE_TEST_SUITE_P(Urls, CrackUrlTable, testing::ValuesIn(crackCases),
                         [](const testing::TestParamInfo<CrackCase>& info) { return std::string(info.param.name); });

TEST(CrackUrl, CopiesIntoBuffersWithTerminator) {
  WCHAR host[16], path[16], extra[16];
  wmemset(host, L'#', 16);
  URL_COMPONENTS parts = emptyRequest();
  giveBuffer(parts.lpszHostName, parts.dwHostNameLength, host);
  giveBuffer(parts.lpszUrlPath, parts.dwUrlPathLength, path);
  giveBuffer(parts.lpszExtraInfo, parts.dwExtraInfoLength, extra);
  ASSERT_TRUE(WinHttpCrackUrl(L"https://host:8443/path?q", 0, 0, &parts));
  EXPECT_EQ(parts.dwHostNameLength, 4u);
  EXPECT_EQ(std::wstring(host), L"host");
  EXPECT_EQ(std::wstring(path), L"/path");
  EXPECT_EQ(std::wstring(extra), L"?q");
  EXPECT_EQ(parts.nPort, 8443);
  EXPECT_EQ(parts.lpszUserName, nullptr);  // not asked for, left alone
}

TEST(CrackUrl, TooSmallBuffersReportTheSizeNeeded) {
  WCHAR scheme[5], host[5], path[5];
  URL_COMPONENTS parts = emptyRequest();
  giveBuffer(parts.lpszScheme, parts.dwSchemeLength, scheme);
  giveBuffer(parts.lpszHostName, parts.dwHostNameLength, host);
  giveBuffer(parts.lpszUrlPath, parts.dwUrlPathLength, path);
  SetLastError(0);
  EXPECT_FALSE(WinHttpCrackUrl(L"http://hostname/abcd", 0, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(parts.dwSchemeLength, 4u);    // fitted: its copy's length
  EXPECT_EQ(parts.dwHostNameLength, 9u);  // did not fit: length plus terminator
  EXPECT_EQ(parts.dwUrlPathLength, 6u);   // exactly one short
  EXPECT_EQ(std::wstring(scheme), L"http");
}

TEST(CrackUrl, ExplicitLengthEndsTheUrl) {
  URL_COMPONENTS parts = pointerRequest();
  ASSERT_TRUE(WinHttpCrackUrl(L"http://host/path?q", 16, 0, &parts));
  EXPECT_EQ(std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength), L"/path");
  EXPECT_EQ(parts.dwExtraInfoLength, 0u);
  parts = pointerRequest();
  ASSERT_TRUE(WinHttpCrackUrl(L"http://host:81/path", 11, 0, &parts));
  EXPECT_EQ(std::wstring(parts.lpszHostName, parts.dwHostNameLength), L"host");
  EXPECT_EQ(parts.nPort, 80);  // the explicit port lies beyond the length
  // A length that ends the URL inside its scheme or its "//" is the same as that text alone.
  parts = pointerRequest();
  EXPECT_FALSE(WinHttpCrackUrl(L"https://host/p", 4, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
  EXPECT_FALSE(WinHttpCrackUrl(L"https://host/p", 7, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
  EXPECT_FALSE(WinHttpCrackUrl(L"https://host/p", 8, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
}

TEST(CrackUrl, NothingAskedForStillGivesSchemeAndPort) {
  URL_COMPONENTS parts = emptyRequest();
  ASSERT_TRUE(WinHttpCrackUrl(L"https://host:8443/p", 0, 0, &parts));
  EXPECT_EQ(parts.nScheme, INTERNET_SCHEME_HTTPS);
  EXPECT_EQ(parts.nPort, 8443);
  EXPECT_EQ(parts.lpszHostName, nullptr);
}

TEST(CrackUrl, RejectUserPasswordRefusesCredentials) {
  URL_COMPONENTS parts = pointerRequest();
  EXPECT_FALSE(WinHttpCrackUrl(L"https://user:pass@host/p", 0, ICU_REJECT_USERPWD, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL));
  parts = pointerRequest();
  EXPECT_FALSE(WinHttpCrackUrl(L"https://:pass@host/p", 0, ICU_REJECT_USERPWD, &parts));
  parts = pointerRequest();
  EXPECT_TRUE(WinHttpCrackUrl(L"https://host/p", 0, ICU_REJECT_USERPWD, &parts));
}

TEST(CrackUrl, BadArgumentsAreInvalidParameters) {
  URL_COMPONENTS parts = pointerRequest();
  EXPECT_FALSE(WinHttpCrackUrl(nullptr, 0, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  SetLastError(0);
  EXPECT_FALSE(WinHttpCrackUrl(L"http://host/", 0, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  parts.dwStructSize = sizeof(parts) - 1;
  SetLastError(0);
  EXPECT_FALSE(WinHttpCrackUrl(L"http://host/", 0, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The POSIX platform neither decodes nor escapes, and says so rather than pretending.
  parts = pointerRequest();
  SetLastError(0);
  EXPECT_FALSE(WinHttpCrackUrl(L"http://host/", 0, ICU_DECODE, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
