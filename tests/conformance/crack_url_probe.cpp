// Prints what WinHttpCrackUrl reports for a table of valid, odd and broken URLs, one line per
// row, in every way the caller can ask for the components.
//
// Row format: id|result|fields. A failed call prints its error code; a successful one prints
// nScheme, nPort and each component (scheme, host, user, password, path, extra) as the mode
// returns it: "-" for a null pointer, "offset+length" for a pointer into the URL, "length=text"
// for a copy into a buffer of the caller.
#include <cwchar>
#include <string>

#include "platform/win32.h"
#include "tests/conformance/probe_output.h"

namespace {

enum class Mode {
  Pointers,        // every component as a pointer into the URL
  Buffers,         // every component copied into a buffer of 64 elements
  SmallBuffers,    // every component copied into a buffer of 5 elements
  HostOnly,        // only the host, as a pointer; the other components not asked for
  Nothing,         // no component asked for: only nScheme and nPort
  BadStructSize,   // dwStructSize one less than the structure
  NullComponents,  // no URL_COMPONENTS at all
};

struct Case {
  const char* id;
  const WCHAR* url;  // null: a null URL pointer
  DWORD length;      // 0: NUL-terminated
  DWORD flags;
  Mode mode;
};

constexpr DWORD bufferSize = 64;
constexpr DWORD smallBufferSize = 5;

// The rows. Left out, because Wine 8.0 answers them differently from what WinHTTP documents
// (the unit tests of the POSIX platform cover them instead):
// - "http://host/p#frag": Wine keeps the fragment in the URL path; the extra information is
//   "?something or #something".
// - "http://host?q", "http://host#f": Wine ends the host name only at a slash, so the query or
//   fragment becomes part of the host name.
// - "http://[::1]:8080/p", "https://[::1]/p": Wine cuts the host name at the first colon of the
//   IPv6 literal ("[") and reports port 0.
// - "http://user:pass@host/p" with ICU_REJECT_USERPWD: Wine ignores the flag, which is
//   documented to refuse embedded credentials with ERROR_WINHTTP_INVALID_URL.
// - "http://host:12a/p", "http://host:-1/p", "http://host:x/p": Wine takes the leading digits
//   of the port, or 0; the POSIX platform refuses a port that is not all decimal digits with
//   ERROR_WINHTTP_INVALID_URL (a port of 65536 and more is refused by both).
// - "https://host/p" with a length of 4, 7 or 8, which ends the URL inside or just after
//   "https://": Wine succeeds and reports host name lengths such as 4294967292 (a negative
//   length); the POSIX platform treats the cut text as it would the same text NUL-terminated (12006,
//   12005, 12005).
const Case cases[] = {
    // Plain URLs of both schemes, the scheme in any letter case.
    {"http", L"http://host/path", 0, 0, Mode::Pointers},
    {"https", L"https://host/path", 0, 0, Mode::Pointers},
    {"download", L"https://downloads.quorvane.test/releases/Quorvane/8.1.0/abc.7z", 0, 0, Mode::Pointers},
    {"scheme-upper", L"HTTPS://Host/Path", 0, 0, Mode::Pointers},
    {"scheme-mixed", L"hTtP://host/", 0, 0, Mode::Pointers},
    {"no-path", L"http://host", 0, 0, Mode::Pointers},
    {"root-path", L"https://host/", 0, 0, Mode::Pointers},
    // Ports: explicit, default of the other scheme, the limits.
    {"port-8080", L"http://host:8080/p", 0, 0, Mode::Pointers},
    {"port-443-https", L"https://host:443/p", 0, 0, Mode::Pointers},
    {"port-443-http", L"http://host:443/p", 0, 0, Mode::Pointers},
    {"port-80-https", L"https://host:80/p", 0, 0, Mode::Pointers},
    {"port-0", L"http://host:0/p", 0, 0, Mode::Pointers},
    {"port-65535", L"http://host:65535/p", 0, 0, Mode::Pointers},
    {"port-65536", L"http://host:65536/p", 0, 0, Mode::Pointers},
    {"port-99999", L"http://host:99999/p", 0, 0, Mode::Pointers},
    {"port-empty", L"http://host:/p", 0, 0, Mode::Pointers},
    {"port-no-path", L"https://host:8443", 0, 0, Mode::Pointers},
    // User information.
    {"user-pass", L"http://user:pass@host/p", 0, 0, Mode::Pointers},
    {"user-only", L"http://user@host/p", 0, 0, Mode::Pointers},
    {"pass-only", L"http://:pass@host/p", 0, 0, Mode::Pointers},
    {"user-empty-pass", L"http://user:@host/p", 0, 0, Mode::Pointers},
    {"at-only", L"http://@host/p", 0, 0, Mode::Pointers},
    {"user-pass-port", L"https://user:pass@host:8443/p", 0, 0, Mode::Pointers},
    {"pass-with-colon", L"http://user:pa:ss@host:81/p", 0, 0, Mode::Pointers},
    {"two-ats", L"http://a@b@host/p", 0, 0, Mode::Pointers},
    {"at-in-path", L"http://host/p@x", 0, 0, Mode::Pointers},
    {"at-in-query", L"http://host/p?u@x", 0, 0, Mode::Pointers},
    // Query and fragment are the extra information, kept as written.
    {"query", L"http://host/p?q=1", 0, 0, Mode::Pointers},
    {"query-fragment", L"http://host/p?q#f", 0, 0, Mode::Pointers},
    {"empty-query", L"https://host/p?", 0, 0, Mode::Pointers},
    {"escapes-kept", L"http://host/p%20q?x%41", 0, 0, Mode::Pointers},
    {"dots-kept", L"http://host/a/../b/./c", 0, 0, Mode::Pointers},
    {"double-slash", L"http://host//p", 0, 0, Mode::Pointers},
    {"space-in-path", L"http://host/a b", 0, 0, Mode::Pointers},
    {"non-ascii-path", L"http://host/\u00E9t\u00E9", 0, 0, Mode::Pointers},
    {"non-ascii-host", L"http://h\u00F6st/p", 0, 0, Mode::Pointers},
    {"trailing-dot-host", L"http://host./p", 0, 0, Mode::Pointers},
    {"ipv4", L"http://127.0.0.1:9/p", 0, 0, Mode::Pointers},
    // Broken and unsupported.
    {"empty", L"", 0, 0, Mode::Pointers},
    {"no-scheme", L"host/path", 0, 0, Mode::Pointers},
    {"ftp", L"ftp://host/p", 0, 0, Mode::Pointers},
    {"file", L"file:///c:/x", 0, 0, Mode::Pointers},
    {"httpx", L"httpx://host/", 0, 0, Mode::Pointers},
    {"one-slash", L"http:/host/p", 0, 0, Mode::Pointers},
    {"no-slash", L"http:host/p", 0, 0, Mode::Pointers},
    {"scheme-only", L"http://", 0, 0, Mode::Pointers},
    {"empty-host", L"http:///p", 0, 0, Mode::Pointers},
    {"empty-host-port", L"http://:80/p", 0, 0, Mode::Pointers},
    {"empty-host-user", L"http://user@/p", 0, 0, Mode::Pointers},
    {"colon-only", L":", 0, 0, Mode::Pointers},
    {"no-scheme-name", L"://host/p", 0, 0, Mode::Pointers},
    {"scheme-word", L"https", 0, 0, Mode::Pointers},
    // An explicit length shorter than the text.
    {"length-host", L"http://host/path?q", 11, 0, Mode::Pointers},
    {"length-path", L"http://host/path?q", 16, 0, Mode::Pointers},
    {"length-in-port", L"http://host:8080/p", 13, 0, Mode::Pointers},
    {"length-buffers", L"https://user@host:81/path?query", 22, 0, Mode::Buffers},
    // Credentials refused on request.
    {"reject-userpwd-none", L"http://host/p", 0, ICU_REJECT_USERPWD, Mode::Pointers},
    // Components copied into buffers of the caller.
    {"buffers-full", L"http://user:pass@host:81/p?q#f", 0, 0, Mode::Buffers},
    {"buffers-plain", L"https://downloads.quorvane.test/releases/a.7z", 0, 0, Mode::Buffers},
    {"buffers-no-path", L"http://host", 0, 0, Mode::Buffers},
    {"buffers-too-small", L"http://user:pass@hostname:81/path?query", 0, 0, Mode::SmallBuffers},
    {"buffers-fit", L"http://u:p@h:81/p?q", 0, 0, Mode::SmallBuffers},
    // Only some components, or none.
    {"host-only", L"https://user:pass@host:8443/p?q", 0, 0, Mode::HostOnly},
    {"nothing-https", L"https://host/p", 0, 0, Mode::Nothing},
    {"nothing-port", L"http://host:81/p", 0, 0, Mode::Nothing},
    // Bad arguments.
    {"bad-struct-size", L"http://host/p", 0, 0, Mode::BadStructSize},
    {"null-url", nullptr, 0, 0, Mode::Pointers},
    {"null-components", L"http://host/p", 0, 0, Mode::NullComponents},
};

struct Component {
  LPWSTR URL_COMPONENTS::*pointer;
  DWORD URL_COMPONENTS::*length;
};

const Component components[] = {
    {&URL_COMPONENTS::lpszScheme, &URL_COMPONENTS::dwSchemeLength},
    {&URL_COMPONENTS::lpszHostName, &URL_COMPONENTS::dwHostNameLength},
    {&URL_COMPONENTS::lpszUserName, &URL_COMPONENTS::dwUserNameLength},
    {&URL_COMPONENTS::lpszPassword, &URL_COMPONENTS::dwPasswordLength},
    {&URL_COMPONENTS::lpszUrlPath, &URL_COMPONENTS::dwUrlPathLength},
    {&URL_COMPONENTS::lpszExtraInfo, &URL_COMPONENTS::dwExtraInfoLength},
};
constexpr int componentCount = sizeof(components) / sizeof(components[0]);

struct Request {
  URL_COMPONENTS parts{};
  WCHAR buffers[componentCount][bufferSize]{};
};

void prepare(Request& request, Mode mode) {
  URL_COMPONENTS& parts = request.parts;
  parts.dwStructSize = mode == Mode::BadStructSize ? sizeof(parts) - 1 : sizeof(parts);
  for (int i = 0; i < componentCount; ++i) {
    const Component& c = components[i];
    switch (mode) {
      case Mode::Buffers:
      case Mode::SmallBuffers:
        parts.*c.pointer = request.buffers[i];
        parts.*c.length = mode == Mode::Buffers ? bufferSize : smallBufferSize;
        break;
      case Mode::HostOnly:
        parts.*c.length = c.pointer == &URL_COMPONENTS::lpszHostName ? 1 : 0;
        break;
      case Mode::Nothing:
        break;
      default:
        parts.*c.length = 1;
        break;
    }
  }
}

std::string describe(const WCHAR* url, const Request& request, const Component& c, Mode mode) {
  const WCHAR* pointer = request.parts.*c.pointer;
  DWORD length = request.parts.*c.length;
  std::string text;
  if (mode == Mode::Buffers || mode == Mode::SmallBuffers) {
    text = probe::number(length);
    text += '=';
    text += probe::printable(pointer, length);
  } else if (pointer == nullptr) {
    text.push_back('-');
    if (length != 0) text += probe::number(length);
  } else {
    text = probe::number(static_cast<unsigned long long>(pointer - url));
    text += '+';
    text += probe::number(length);
  }
  return text;
}

void run(const Case& row) {
  Request request;
  prepare(request, row.mode);
  SetLastError(0);
  URL_COMPONENTS* parts = row.mode == Mode::NullComponents ? nullptr : &request.parts;
  BOOL ok = WinHttpCrackUrl(row.url, row.length, row.flags, parts);
  DWORD error = GetLastError();
  probe::Row line(row.id);
  if (!ok) {
    line.field("fail").field(probe::number(error));
    // The lengths that a too small buffer reports are part of the contract.
    if (error == ERROR_INSUFFICIENT_BUFFER) {
      for (const Component& c : components) line.field(probe::number(request.parts.*c.length));
    }
    return;
  }
  line.field("ok").field(probe::number(static_cast<unsigned>(request.parts.nScheme)));
  line.field(probe::number(request.parts.nPort));
  for (const Component& c : components) line.field(describe(row.url, request, c, row.mode));
}

}  // namespace

int main() {
  for (const Case& row : cases) run(row);
  return 0;
}
