// The WinHTTP calls of the POSIX platform where no server is needed: handle types, states,
// options and the header block checks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32.h"
#include "src/base/unique_owner.h"

using namespace quorvane;

namespace {

struct Handles {
  UniqueInternetHandle session;
  UniqueInternetHandle connection;
  UniqueInternetHandle request;
};

Handles openHandles() {
  Handles h;
  h.session.reset(WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
  h.connection.reset(WinHttpConnect(h.session.get(), L"127.0.0.1", 9, 0));
  h.request.reset(WinHttpOpenRequest(h.connection.get(), L"GET", L"/", nullptr, nullptr, nullptr, WINHTTP_FLAG_SECURE));
  return h;
}

bool setDword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof(value)) != FALSE;
}

TEST(WinHttpCallsTest, OptionsOnTheirHandleTypes) {
  Handles h = openHandles();
  ASSERT_TRUE(h.request.valid());
  EXPECT_TRUE(setDword(h.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2));
  EXPECT_TRUE(setDword(h.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS));
  EXPECT_TRUE(setDword(h.session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 10000));
  EXPECT_TRUE(setDword(h.request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 10000));
  EXPECT_FALSE(setDword(h.connection.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, 10000));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));

  EXPECT_FALSE(setDword(h.request.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
  EXPECT_FALSE(setDword(h.session.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
  EXPECT_FALSE(setDword(h.session.get(), 9999, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  EXPECT_FALSE(setDword(h.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, 0x1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  DWORD value = 1;
  EXPECT_FALSE(WinHttpSetOption(h.session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &value, 2));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WinHttpCallsTest, GlobalPoolingSwitch) {
  UniqueInternetHandle session(WinHttpOpen(L"test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
  EXPECT_TRUE(setDword(session.get(), WINHTTP_OPTION_DISABLE_GLOBAL_POOLING, 1));
  setenv("W32_WINHTTP_REFUSE_ISOLATED_POOL", "1", 1);
  EXPECT_FALSE(setDword(session.get(), WINHTTP_OPTION_DISABLE_GLOBAL_POOLING, 1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INVALID_OPTION));
  unsetenv("W32_WINHTTP_REFUSE_ISOLATED_POOL");
}

TEST(WinHttpCallsTest, TimeoutsValidated) {
  Handles h = openHandles();
  EXPECT_TRUE(WinHttpSetTimeouts(h.session.get(), 5000, 10000, 10000, 5000));
  EXPECT_TRUE(WinHttpSetTimeouts(h.request.get(), -1, 0, -1, 0));
  EXPECT_FALSE(WinHttpSetTimeouts(h.session.get(), -2, 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(WinHttpSetTimeouts(h.connection.get(), 0, 0, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
}

TEST(WinHttpCallsTest, CallsBeforeTheResponseAreInTheWrongState) {
  Handles h = openHandles();
  DWORD status = 0, length = sizeof(status);
  EXPECT_FALSE(WinHttpQueryHeaders(h.request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                   &status, &length, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  char buffer[16];
  DWORD got = 0;
  EXPECT_FALSE(WinHttpReadData(h.request.get(), buffer, sizeof(buffer), &got));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  DWORD available = 0;
  EXPECT_FALSE(WinHttpQueryDataAvailable(h.request.get(), &available));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
  EXPECT_FALSE(WinHttpReceiveResponse(h.request.get(), nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_STATE));
}

TEST(WinHttpCallsTest, HeaderBlockWithStrayLineBreakIsRefused) {
  const wchar_t* blocks[] = {L"Range: bytes=0-0\nX-Injected: 1\r\n", L"If-Range: a\rb\r\n", L"NoColon\r\n",
                             L"X-Wide: \x263A\r\n"};
  for (const wchar_t* block : blocks) {
    Handles h = openHandles();
    EXPECT_FALSE(WinHttpSendRequest(h.request.get(), block, static_cast<DWORD>(-1), nullptr, 0, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(WinHttpCallsTest, HandlesAreCheckedAndCounted) {
  std::size_t before = w32::openInternetHandleCount();
  {
    Handles h = openHandles();
    EXPECT_EQ(w32::openInternetHandleCount(), before + 3);
    EXPECT_EQ(WinHttpConnect(h.request.get(), L"host", 443, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
  }
  EXPECT_EQ(w32::openInternetHandleCount(), before);
  EXPECT_FALSE(WinHttpCloseHandle(reinterpret_cast<HINTERNET>(0x1234)));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(WinHttpCallsTest, ClosingTheSessionFirstKeepsTheRequestUsable) {
  Handles h = openHandles();
  h.session.reset();
  h.connection.reset();
  EXPECT_TRUE(setDword(h.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_REDIRECTS));
}

}  // namespace
