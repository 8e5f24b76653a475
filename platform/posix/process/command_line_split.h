// The C runtime's splitting of a Windows command line into arguments, for CreateProcessW.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace w32 {

// The first argument, the program name, is taken up to the next blank or, when it starts with
// a quote, up to the next quote, without backslash escapes. In the others 2n backslashes before
// a quote give n backslashes and the quote opens or closes a quoted part, 2n+1 give n and a
// literal quote, other backslashes are literal, and "" inside a quoted part is a literal quote.
std::vector<std::wstring> splitCommandLine(std::wstring_view commandLine);

}  // namespace w32
