// The URL policy and the splitting of the download URL, on the unit tests' own build settings.
#include "src/transport/url_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "src/base/failure.h"
#include "src/payload/download_source.h"
#include "tests/unit/test_source.h"

using namespace quorvane;

namespace {

const DownloadSource& source() { return testSource(); }

Failure policyFailure(const std::wstring& url) {
  try {
    checkUrlPolicy(url, source());
  } catch (const Failure& failure) {
    return failure;
  }
  return Failure{};
}

TEST(DownloadSource, ComposesUrlAndPathFromTheSettings) {
  const DownloadSource composed = composeDownloadSource(L"dl.example.test", L"ab12", 7, L"3.4.5");
  EXPECT_EQ(composed.downloadHost, L"dl.example.test");
  EXPECT_EQ(composed.expectedDigest, L"ab12");
  EXPECT_EQ(composed.expectedSize, 7u);
  EXPECT_EQ(composed.releaseVersion, L"3.4.5");
  EXPECT_EQ(composed.downloadPath, L"/releases/Quorvane/3.4.5/ab12.7z");
  EXPECT_EQ(composed.downloadUrl, L"https://dl.example.test/releases/Quorvane/3.4.5/ab12.7z");
  // The tests' own source is composed the same way, from the project's version.
  EXPECT_EQ(source().expectedDigest.size(), 64u);
  EXPECT_EQ(source().downloadPath, L"/releases/Quorvane/" QUORVANE_PROJECT_VERSION L"/" + source().expectedDigest + L".7z");
}

TEST(UrlPolicy, PermitsTheDownloadUrl) { EXPECT_NO_THROW(checkUrlPolicy(source().downloadUrl, source())); }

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
  UrlParts parts = splitDownloadUrl(source());
  EXPECT_EQ(parts.scheme, INTERNET_SCHEME_HTTPS);
  EXPECT_EQ(parts.host, host());
  EXPECT_EQ(parts.port, 443);
  EXPECT_EQ(parts.objectName, path());
}

}  // namespace
