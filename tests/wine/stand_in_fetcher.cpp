// stand_in_fetcher: takes the fetcher's place for a caller under test and tells what the caller
// gave it. Its command line is ignored; the environment says what it does:
//
//   QF_STAND_IN_LINES   lines to write to standard output first, separated by ';'
//   QF_STAND_IN_REPORT  a file to write the handle list to (standard output when not set)
//   QF_STAND_IN_EXIT    its exit code (0 when not set)
//
// The handle list has one line for each handle the process holds, lowest value first:
//   handle VALUE TYPE inherit|private NAME
// with the type and name that NtQueryObject gives (the name may be empty), and then
//   standard INPUT OUTPUT ERROR
// the values of the three standard handles (0 for none), and
//   directory PATH
// the working directory it started in.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32.h"

namespace {

// The counted text that heads both answers of NtQueryObject used here.
struct CountedText {
  USHORT length;  // in bytes
  USHORT maximumLength;
  PWSTR buffer;
};

constexpr ULONG objectNameInformation = 1;
constexpr ULONG objectTypeInformation = 2;
constexpr ULONG_PTR lastHandleProbed = 0x10000;

using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);

std::string narrow(const CountedText& text) {
  std::string out;
  for (USHORT i = 0; i < text.length / sizeof(WCHAR); ++i) {
    WCHAR c = text.buffer[i];
    out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
  }
  return out;
}

std::string queried(QueryObject query, HANDLE handle, ULONG what) {
  alignas(8) unsigned char answer[4096];
  ULONG got = 0;
  if (query(handle, what, answer, sizeof answer, &got) < 0) return "";
  return narrow(*reinterpret_cast<const CountedText*>(answer));
}

std::string handleList() {
  auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  std::string list;
  for (ULONG_PTR value = 4; value <= lastHandleProbed; value += 4) {
    HANDLE handle = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!GetHandleInformation(handle, &flags)) continue;
    std::string type = query ? queried(query, handle, objectTypeInformation) : "";
    std::string name = query ? queried(query, handle, objectNameInformation) : "";
    list += "handle " + std::to_string(value) + " " + (type.empty() ? "?" : type) + " " +
            ((flags & HANDLE_FLAG_INHERIT) ? "inherit" : "private") + " " + name + "\n";
  }
  list += "standard";
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE standard = GetStdHandle(which);
    list += " " + std::to_string(standard == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<ULONG_PTR>(standard));
  }
  char directory[MAX_PATH] = "";
  GetCurrentDirectoryA(MAX_PATH, directory);
  return list + "\ndirectory " + directory + "\n";
}

void writeAll(HANDLE target, const std::string& text) {
  DWORD written = 0;
  WriteFile(target, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int main() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (const char* lines = std::getenv("QF_STAND_IN_LINES")) {
    std::string text = lines;
    for (char& c : text) {
      if (c == ';') c = '\n';
    }
    if (!text.empty()) writeAll(output, text + "\n");
  }
  std::string list = handleList();
  if (const char* report = std::getenv("QF_STAND_IN_REPORT")) {
    HANDLE file = CreateFileA(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 99;
    writeAll(file, list);
    CloseHandle(file);
  } else {
    writeAll(output, list);
  }
  const char* exitCode = std::getenv("QF_STAND_IN_EXIT");
  return exitCode ? std::atoi(exitCode) : 0;
}
