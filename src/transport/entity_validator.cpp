#include "src/transport/entity_validator.h"

#include "src/base/printable_ascii.h"
#include "src/transport/response_headers.h"

namespace quorvane {

namespace {

constexpr std::size_t longestValidator = 1024;

bool isWeak(const std::string& etag) { return etag.size() >= 2 && etag[0] == 'W' && etag[1] == '/'; }

}  // namespace

EntityValidator extractValidator(HINTERNET request) {
  std::string etag = toPrintableAscii(queryHeaderText(request, WINHTTP_QUERY_ETAG));
  if (!etag.empty() && !isWeak(etag)) return etag;
  return toPrintableAscii(queryHeaderText(request, WINHTTP_QUERY_LAST_MODIFIED));
}

EntityValidator sanitizeValidator(const std::string& bytes) {
  if (bytes.size() > longestValidator || bytes.find_first_of("\r\n") != std::string::npos) return {};
  return bytes;
}

}  // namespace quorvane
