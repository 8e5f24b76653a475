// Prints the sign of _wcsicmp for pairs of strings: only the ASCII letters are folded, as in
// the C locale that a program starts in, and the order is that of the folded code units.
#include <cwchar>

#include "platform/win32.h"
#include "tests/conformance/probe_output.h"

namespace {

struct Case {
  const char* id;
  const wchar_t* left;
  const wchar_t* right;
};

const Case cases[] = {
    {"equal", L"payload.7z", L"payload.7z"},
    {"ascii-case", L"PAYLOAD.7Z", L"payload.7z"},
    {"ascii-mixed", L"Download.Lock", L"dOWNLOAD.lOCK"},
    {"prefix", L"status", L"status.txt"},
    {"longer", L"status.txt", L"status"},
    {"empty-both", L"", L""},
    {"empty-left", L"", L"a"},
    {"letter-order", L"a", L"B"},
    {"letter-order-reverse", L"B", L"a"},
    // Folding to lower case puts letters after '[' .. '`'; folding to upper would not.
    {"underscore-vs-letter", L"_", L"a"},
    {"bracket-vs-letter", L"[", L"A"},
    {"at-vs-letter", L"@", L"a"},
    {"digits", L"segment-0.part", L"segment-1.part"},
    // Outside ASCII nothing is folded.
    {"latin1-case", L"\u00C9t\u00E9", L"\u00E9t\u00E9"},
    {"greek-case", L"\u03A3", L"\u03C3"},
    {"cyrillic-case", L"\u0416", L"\u0436"},
    {"kelvin-sign", L"\u212A", L"k"},
    {"dotted-capital-i", L"\u0130", L"i"},
    {"high-vs-ascii", L"\u00E9", L"z"},
    {"surrogates", L"\xD83D\xDE00", L"\xD83D\xDE01"},
};

const char* sign(int value) { return value < 0 ? "<" : (value > 0 ? ">" : "="); }

}  // namespace

int main() {
  for (const Case& c : cases) {
    probe::Row(c.id).field(sign(_wcsicmp(c.left, c.right)));
  }
  return 0;
}
