#include "platform/posix/winhttp/winhttp_response.h"

namespace w32::winhttp {

namespace {

std::string_view trimmed(std::string_view text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool sameName(std::string_view left, std::string_view right) {
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    char a = left[i] >= 'A' && left[i] <= 'Z' ? static_cast<char>(left[i] + 32) : left[i];
    char b = right[i] >= 'A' && right[i] <= 'Z' ? static_cast<char>(right[i] + 32) : right[i];
    if (a != b) return false;
  }
  return true;
}

DWORD statusOf(std::string_view line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return 0;
  DWORD status = 0;
  for (std::size_t i = blank + 1; i < line.size() && i < blank + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    status = status * 10 + static_cast<DWORD>(line[i] - '0');
  }
  return status;
}

}  // namespace

bool ResponseHeaders::addLine(std::string_view line) {
  std::string_view text = trimmed(line);
  if (text.empty()) return true;
  if (text.substr(0, 5) == "HTTP/") {  // a new response (after an interim one or a redirect)
    statusLine_ = std::string(text);
    status_ = statusOf(text);
    fields_.clear();
    return false;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {  // obsolete line folding
    fields_.back().value += ' ';
    fields_.back().value += text;
    return false;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;  // not a field; WinHTTP skips it too
  fields_.push_back({std::string(trimmed(text.substr(0, colon))), std::string(trimmed(text.substr(colon + 1)))});
  return false;
}

bool ResponseHeaders::hasField(std::string_view name) const {
  std::string ignored;
  return field(name, 0, ignored);
}

bool ResponseHeaders::field(std::string_view name, DWORD index, std::string& value) const {
  for (const Field& f : fields_) {
    if (!sameName(f.name, name)) continue;
    if (index-- == 0) {
      value = f.value;
      return true;
    }
  }
  return false;
}

std::string ResponseHeaders::rawHeadersCrlf() const {
  std::string raw = statusLine_ + "\r\n";
  for (const Field& f : fields_) raw += f.name + ": " + f.value + "\r\n";
  return raw + "\r\n";
}

bool parseDecimal(const std::string& text, ULONGLONG& number) {
  if (text.empty()) return false;
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<ULONGLONG>(c - '0');
  }
  return true;
}

}  // namespace w32::winhttp
