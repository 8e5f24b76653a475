#include "tools/installer-client/command_line_quoting.h"

namespace quorvane {

namespace {

// Backslashes are literal unless they precede a quote; a quote is escaped with one backslash,
// and the backslashes before it are doubled.
void appendQuoted(std::wstring& commandLine, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    commandLine += argument;
    return;
  }
  commandLine += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      commandLine.append(backslashes * 2 + 1, L'\\');
    } else {
      commandLine.append(backslashes, L'\\');
    }
    backslashes = 0;
    commandLine += c;
  }
  commandLine.append(backslashes * 2, L'\\');
  commandLine += L'"';
}

}  // namespace

std::wstring buildCommandLine(const std::vector<std::wstring>& arguments) {
  std::wstring commandLine;
  for (const std::wstring& argument : arguments) {
    if (!commandLine.empty()) commandLine += L' ';
    appendQuoted(commandLine, argument);
  }
  return commandLine;
}

}  // namespace quorvane
