// WinHttpSendRequest, WinHttpReceiveResponse, WinHttpQueryDataAvailable and WinHttpReadData.
#include <cwchar>
#include <string>
#include <vector>

#include "platform/posix/winhttp/winhttp_objects.h"
#include "platform/posix/winhttp/winhttp_transfer.h"

namespace w32::winhttp {

Request::Request() : InternetObject(HandleType::Request) {}
Request::~Request() { transfer.reset(); }  // before the pool that the connection keeps alive

namespace {

// One header line of the caller's block as bytes. Every code unit must fit in a byte, and a
// lone CR or LF would start a line of its own (header injection), so both are refused.
bool toHeaderLine(std::wstring_view text, std::string& line) {
  line.clear();
  for (wchar_t unit : text) {
    if (unit > 0xFF || unit == L'\r' || unit == L'\n' || unit == L'\0') return false;
    line.push_back(static_cast<char>(unit));
  }
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string::npos) return false;
  // libcurl reads "Name:" as "remove this header"; "Name;" is its way to send an empty value.
  if (line.find_first_not_of(" \t", colon + 1) == std::string::npos) {
    line.resize(colon);
    line += ';';
  }
  return true;
}

bool splitHeaderBlock(LPCWSTR headers, DWORD length, std::vector<std::string>& lines) {
  if (headers == nullptr) return true;
  std::wstring_view block(headers, length == static_cast<DWORD>(-1) ? std::wcslen(headers) : length);
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find(L"\r\n", start);
    if (end == std::wstring_view::npos) end = block.size();
    if (end > start) {
      std::string line;
      if (!toHeaderLine(block.substr(start, end - start), line)) return false;
      lines.push_back(std::move(line));
    }
    start = end + 2;
  }
  return true;
}

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

}  // namespace w32::winhttp

using namespace w32::winhttp;

BOOL WinHttpSendRequest(HINTERNET requestHandle, LPCWSTR headers, DWORD headersLength, LPVOID optional,
                        DWORD optionalLength, DWORD totalLength, DWORD_PTR) {
  auto request = lookupAs<Request>(requestHandle, HandleType::Request);
  if (!request) return FALSE;
  if (request->transfer) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);  // one exchange per handle here
  // The platform sends no request body: the product's requests are GETs.
  if ((optional != nullptr && optionalLength != 0) || totalLength != 0) return fail(ERROR_INVALID_PARAMETER);
  std::vector<std::string> lines;
  if (!splitHeaderBlock(headers, headersLength, lines)) return fail(ERROR_INVALID_PARAMETER);
  request->transfer = std::make_unique<Transfer>(*request, lines);
  DWORD error = request->transfer->send();
  return error == 0 ? TRUE : fail(error);
}

BOOL WinHttpReceiveResponse(HINTERNET requestHandle, LPVOID reserved) {
  auto request = lookupAs<Request>(requestHandle, HandleType::Request);
  if (!request) return FALSE;
  if (reserved != nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (!request->transfer) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  DWORD error = request->transfer->receiveResponse();
  return error == 0 ? TRUE : fail(error);
}

BOOL WinHttpReadData(HINTERNET requestHandle, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
  auto request = lookupAs<Request>(requestHandle, HandleType::Request);
  if (!request) return FALSE;
  if (buffer == nullptr && bytesToRead != 0) return fail(ERROR_INVALID_PARAMETER);
  if (!request->transfer || !request->transfer->headersComplete()) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  DWORD got = 0;
  DWORD error = request->transfer->read(buffer, bytesToRead, got);
  if (bytesRead != nullptr) *bytesRead = got;
  return error == 0 ? TRUE : fail(error);
}

BOOL WinHttpQueryDataAvailable(HINTERNET requestHandle, LPDWORD bytesAvailable) {
  auto request = lookupAs<Request>(requestHandle, HandleType::Request);
  if (!request) return FALSE;
  if (!request->transfer || !request->transfer->headersComplete()) return fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  DWORD available = 0;
  DWORD error = request->transfer->queryAvailable(available);
  if (bytesAvailable != nullptr) *bytesAvailable = available;
  return error == 0 ? TRUE : fail(error);
}
