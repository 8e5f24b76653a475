// The URL policy and the splitting of the download URL, on the unit tests' own build settings.
#include "src/transport/url_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "src/base/failure.h"
#include "src/payload/download_source.h"

namespace {

Failure policyFailure(const std::wstring& url) {
  try {
    checkUrlPolicy(url);
  } catch (const Failure& failure) {
    return failure;
  }
  return Failure{};
}

const DownloadSource& source() { return downloadSource(); }

TEST(DownloadSource, ComposesUrlAndPathFromTheSettings) {
  EXPECT_EQ(source().expectedDigest.size(), 64u);
  EXPECT_EQ(source().releaseVersion, QUORVANE_PROJECT_VERSION);
  EXPECT_EQ(source().downloadPath, L"/releases/Quorvane/" QUORVANE_PROJECT_VERSION L"/" + source().expectedDigest + L".7z");
  EXPECT_EQ(source().downloadUrl, L"https://" + source().downloadHost + source().downloadPath);
  EXPECT_NE(source().expectedSize, 0u);
}

TEST(UrlPolicy, PermitsTheDownloadUrl) { EXPECT_NO_THROW(checkUrlPolicy(source().downloadUrl)); }

struct RefusedUrl {
  const char* name;
  std::wstring url;
  std::int32_t code;
};

void PrintTo(const RefusedUrl& c, std::ostream* out) { *out << c.name; }

class UrlPolicyRefuses : public testing::TestWithParam<RefusedUrl> {};

TEST_P(UrlPolicyRefuses, WithCategory6AndTheCode) {
  Failure failure = policyFailure(GetParam().url);
  EXPECT_EQ(failure.category, FailureCategory::UrlPolicy);
  EXPECT_EQ(failure.code, GetParam().code);
  EXPECT_FALSE(failure.retryable);
}

std::wstring upper(std::wstring text) {
  for (wchar_t& c : text) c = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  return text;
}

const std::wstring& host() { return source().downloadHost; }
const std::wstring& path() { return source().downloadPath; }

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlPolicyRefuses,
    testing::Values(RefusedUrl{"HostInCapitals", L"https://" + upper(host()) + path(), 87},
                    RefusedUrl{"Port443Written", L"https://" + host() + L":443" + path(), 87},
                    RefusedUrl{"OtherPort", L"https://" + host() + L":8443" + path(), 87},
                    RefusedUrl{"PlainHttp", L"http://" + host() + path(), 87},
                    RefusedUrl{"Query", source().downloadUrl + L"?a", 87},
                    RefusedUrl{"Fragment", source().downloadUrl + L"#a", 87},
                    RefusedUrl{"User", L"https://u@" + host() + path(), 87},
                    RefusedUrl{"Password", L"https://:p@" + host() + path(), 87},
                    RefusedUrl{"PathInCapitals", L"https://" + host() + upper(path()), 87},
                    RefusedUrl{"OtherHost", L"https://elsewhere.test" + path(), 87},
                    RefusedUrl{"UnsupportedScheme", L"ftp://" + host() + path(), 12006},
                    RefusedUrl{"NoScheme", host() + path(), 12006},
                    RefusedUrl{"PortTooLarge", L"https://" + host() + L":70000" + path(), 12005},
                    RefusedUrl{"Empty", L"", 12006}),
    [](const testing::TestParamInfo<RefusedUrl>& info) { return std::string(info.param.name); });

TEST(SplitDownloadUrl, GivesWhatTheSessionNeeds) {
  UrlParts parts = splitDownloadUrl();
  EXPECT_EQ(parts.scheme, INTERNET_SCHEME_HTTPS);
  EXPECT_EQ(parts.host, host());
  EXPECT_EQ(parts.port, 443);
  EXPECT_EQ(parts.objectName, path());
}

}  // namespace
