// The response headers of a request, as libcurl hands them over line by line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/winhttp/w32_winhttp.h"

namespace w32::winhttp {

class ResponseHeaders {
 public:
  // One raw line from libcurl, line end included. Returns true when the line ends a header
  // block (the blank line).
  bool addLine(std::string_view line);

  DWORD status() const { return status_; }
  bool hasField(std::string_view name) const;
  const std::string& statusLine() const { return statusLine_; }

  // The value of the index-th field of this name (case-insensitive), trimmed; false if absent.
  bool field(std::string_view name, DWORD index, std::string& value) const;

  // Status line and fields as WINHTTP_QUERY_RAW_HEADERS_CRLF gives them.
  std::string rawHeadersCrlf() const;

 private:
  struct Field {
    std::string name;
    std::string value;
  };
  std::string statusLine_;
  DWORD status_ = 0;
  std::vector<Field> fields_;
};

// A field's value as an unsigned decimal: digits only, at least one (no bound on their count).
bool parseDecimal(const std::string& text, ULONGLONG& number);

}  // namespace w32::winhttp
