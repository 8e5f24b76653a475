// Prints what GetFullPathNameW makes of a table of absolute, relative, dotted, slashed and odd
// paths, one line per row, and how the two-call length protocol answers.
//
// Row format: id|needed|written|full path|file part, where needed is the answer to an empty
// buffer, written the answer to a buffer of exactly that size (then the full path and the
// offset of the file part, "-" for none), and a last field with the answer to a buffer one
// element too small. A failed call prints "fail" and its error code.
//
// The current directory differs between the two builds (the POSIX platform's drive C: against
// Wine's drive of the working directory), so rows that depend on it print it as "<cwd>" and
// the root of its drive as "<root>".
//
// Left out, because Wine 8.0 answers them differently from Windows, or because the two builds
// cannot agree on them (the unit tests of the POSIX platform cover them instead):
// - a path rooted with a forward slash ("/a/b"): Wine takes it for a Unix path and answers on
//   its drive Z:;
// - an empty path: Wine returns 0 but leaves the last error as it was; the POSIX platform reports
//   ERROR_INVALID_NAME, so that a caller raising the last error never raises 0;
// - a verbatim path ("\\?\C:\a\..\b"): such paths are documented to reach the file system
//   unparsed, while Wine applies ".." after the prefix; the POSIX platform keeps it as written;
// - a drive-relative path on another drive in lower case ("d:a") and a bare server ("\\server"):
//   what Windows answers (the letter's case, the file part) is not documented, so they are no
//   reference;
// - a path of more than 32,767 characters that ".." steps shorten below the limit (the
//   "collapsing" row stops at the limit): Windows limits a path to 32,767 characters, while
//   Wine 8.0 takes longer ones (tried up to 100,000), so the refusal is the POSIX platform's unit test;
// - a drive-relative path on the current drive ("C:a"), ".." above the current directory and
//   a relative path that ends in ".." ("a\.."): the two builds have different current
//   directories, and these answers do not start with the one the probe can mark.
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/conformance/probe_output.h"

namespace {

enum class Base { None, CurrentDirectory, CurrentRoot };

struct Case {
  const char* id;
  const WCHAR* path;
  Base base;
};

const Case cases[] = {
    // Absolute paths: kept, separators normalised, "." and ".." applied.
    {"plain", L"C:\\a\\b", Base::None},
    {"lower-drive", L"c:\\a\\B", Base::None},
    {"trailing-backslash", L"C:\\a\\b\\", Base::None},
    {"root", L"C:\\", Base::None},
    {"slashes", L"C:/a/b", Base::None},
    {"mixed-slashes", L"C:\\a/b\\c/", Base::None},
    {"doubled", L"C:\\a\\\\b", Base::None},
    {"tripled", L"C:\\a\\\\\\b\\\\", Base::None},
    {"dot", L"C:\\a\\.\\b", Base::None},
    {"dotdot", L"C:\\a\\..\\b", Base::None},
    {"final-dot", L"C:\\a\\b\\.", Base::None},
    {"final-dot-slash", L"C:\\a\\b\\.\\", Base::None},
    {"final-dotdot", L"C:\\a\\b\\..", Base::None},
    {"final-dotdot-slash", L"C:\\a\\b\\..\\", Base::None},
    {"above-root", L"C:\\..", Base::None},
    {"far-above-root", L"C:\\..\\..\\a\\..\\..\\b", Base::None},
    {"cache-directory", L"C:\\ProgramData\\Quorvane\\InstallerCache\\0123456789abcdef", Base::None},
    {"status-file", L"C:\\ProgramData\\Quorvane\\InstallerCache\\0123456789abcdef\\status.txt", Base::None},
    // Trailing dots and blanks of the last component go; other dots stay.
    {"trailing-dot", L"C:\\a\\b.", Base::None},
    {"trailing-dots", L"C:\\a\\b...", Base::None},
    {"trailing-blank", L"C:\\a\\b ", Base::None},
    {"trailing-dots-blanks", L"C:\\a\\b. . ", Base::None},
    {"leading-dot", L"C:\\a\\.b", Base::None},
    {"inner-dot", L"C:\\a\\b.c", Base::None},
    {"leading-blank", L"C:\\a\\ b", Base::None},
    {"inner-trailing-dot", L"C:\\a.\\b", Base::None},
    {"inner-trailing-dots", L"C:\\a..\\b", Base::None},
    {"inner-trailing-blank", L"C:\\a \\b", Base::None},
    {"final-only-dots", L"C:\\a\\...", Base::None},
    {"final-blank-dot", L"C:\\a\\ .", Base::None},
    {"trailing-dot-backslash", L"C:\\a\\b.\\", Base::None},
    {"inner-three-dots", L"C:\\a\\...\\c", Base::None},
    {"device", L"\\\\.\\C:\\a\\..\\b", Base::None},
    {"relative-only-dots", L"...", Base::CurrentDirectory},
    {"other-drive-only", L"D:", Base::None},
    {"unc-share-only", L"\\\\server\\share", Base::None},
    // Odd names: GetFullPathNameW neither checks characters nor looks at the disk.
    {"stream", L"C:\\a\\b:stream", Base::None},
    {"wildcards", L"C:\\a\\*?", Base::None},
    {"other-drive", L"D:\\a\\..\\b", Base::None},
    {"other-drive-relative", L"D:a\\b", Base::None},
    {"long", L"C:\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
             L"\\bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
             L"\\cccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc",
     Base::None},
    // Network paths keep their server and share.
    {"unc", L"\\\\server\\share\\a\\..\\b", Base::None},
    {"unc-above-share", L"\\\\server\\share\\..\\b", Base::None},
    {"unc-slashes", L"//server/share/a/./b", Base::None},
    // Relative to the current directory, and to the root of its drive.
    {"relative", L"a", Base::CurrentDirectory},
    {"relative-two", L"a\\b", Base::CurrentDirectory},
    {"relative-dot", L".\\a", Base::CurrentDirectory},
    {"relative-dotdot-inside", L"a\\..\\b", Base::CurrentDirectory},
    {"relative-trailing", L"a\\", Base::CurrentDirectory},
    {"relative-slashes", L"./a/b", Base::CurrentDirectory},
    {"relative-trailing-dot", L"status.txt.", Base::CurrentDirectory},
    {"rooted", L"\\a", Base::CurrentRoot},
    {"rooted-dotdot", L"\\..\\a", Base::CurrentRoot},
    {"rooted-only", L"\\", Base::CurrentRoot},
};

// Paths around the 32,767-character limit, most of whose length "x\..\" steps take away again.
std::wstring collapsingPath(std::size_t length) {
  std::wstring path = L"C:\\ProgramData\\Quorvane\\";
  const std::wstring tail = L"InstallerCache";
  while (path.size() + 5 + tail.size() <= length) path += L"x\\..\\";
  path += tail;
  path.insert(path.size() - tail.size(), length - path.size(), L'y');  // "yy..yInstallerCache"
  return path;
}

struct LongCase {
  const char* id;
  std::size_t length;
};

const LongCase longCases[] = {
    {"collapsing-at-limit", 32767},
};

// With the working directory outside drive C: (on a drive of its own): relative and rooted paths
// take that directory's drive, never C:.
const Case outsideCases[] = {
    {"outside-relative", L"ProgramData\\Quorvane\\InstallerCache", Base::CurrentDirectory},
    {"outside-relative-dotdot", L"a\\..\\ProgramData", Base::CurrentDirectory},
    {"outside-drive-relative-c", L"C:ProgramData\\Quorvane", Base::None},
    {"outside-absolute", L"C:\\ProgramData\\Quorvane", Base::None},
};

std::wstring fullPath(const WCHAR* path) {
  std::vector<WCHAR> buffer(32768);
  DWORD length = GetFullPathNameW(path, static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  return std::wstring(buffer.data(), length);
}

// The base that a row depends on, and its marker.
std::wstring basePrefix(Base base) {
  if (base == Base::None) return std::wstring();
  std::wstring probe = fullPath(base == Base::CurrentDirectory ? L"x" : L"\\x");
  return probe.substr(0, probe.size() - 1);
}

const char* marker(Base base) { return base == Base::CurrentDirectory ? "<cwd>" : base == Base::CurrentRoot ? "<root>" : ""; }

void run(const Case& row) {
  probe::Row line(row.id);
  SetLastError(0);
  DWORD needed = GetFullPathNameW(row.path, 0, nullptr, nullptr);
  if (needed == 0) {
    line.field("fail").field(probe::number(GetLastError()));
    return;
  }
  std::vector<WCHAR> buffer(needed + 1, L'#');
  LPWSTR filePart = nullptr;
  DWORD written = GetFullPathNameW(row.path, needed, buffer.data(), &filePart);
  std::vector<WCHAR> small(needed);
  DWORD tooSmall = GetFullPathNameW(row.path, needed - 1, small.data(), nullptr);
  std::wstring full(buffer.data(), written);
  // Lengths and offsets are counted from the end of the base, so that they compare too.
  std::wstring prefix = basePrefix(row.base);
  std::size_t cut = full.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : 0;
  std::string text = (cut ? std::string(marker(row.base)) : std::string()) + probe::printable(full.data() + cut, full.size() - cut);
  line.field(probe::number(needed - cut)).field(probe::number(written - cut)).field(text);
  line.field(filePart == nullptr ? std::string("-") : probe::number(static_cast<unsigned long long>(filePart - buffer.data()) - cut));
  line.field(probe::number(tooSmall - cut));
}

// The drive of the current directory and of a rooted path, which the markers hide elsewhere.
void runCurrentDrive(const char* id) {
  std::wstring full = fullPath(L"x");
  probe::Row(id).field(probe::printable(full.data(), full.size() < 3 ? full.size() : 3));
}

void runRootDrive(const char* id) {
  std::wstring full = fullPath(L"\\ProgramData\\Quorvane");
  probe::Row(id).field(probe::printable(full.data(), full.size()));
}

void runLong(const LongCase& row) {
  const std::wstring path = collapsingPath(row.length);
  probe::Row line(row.id);
  line.field(probe::number(path.size()));
  SetLastError(0);
  std::vector<WCHAR> buffer(64);
  DWORD written = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
  if (written == 0) {
    line.field("fail").field(probe::number(GetLastError()));
  } else {
    line.field(probe::number(written)).field(probe::printable(buffer.data(), written < buffer.size() ? written : 0));
  }
}

}  // namespace

// No argument: the main table, from a working directory on drive C:. "outside": the rows for a
// working directory outside drive C:.
int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "outside") {
    runCurrentDrive("outside-cwd-drive");
    runRootDrive("outside-rooted");
    for (const Case& row : outsideCases) run(row);
    return 0;
  }
  for (const Case& row : cases) run(row);
  for (const LongCase& row : longCases) runLong(row);
  return 0;
}
