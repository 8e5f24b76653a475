// w32ctl: the installer's side of the POSIX platform's objects, for tests and demos.
//
//   w32ctl event create NAME [--manual|--auto] [--signaled]
//   w32ctl event set|reset|delete NAME
//   w32ctl hold PATH --share none|read|read-delete|all --ms N [--access read|write]
//   w32ctl delete PATH
//   w32ctl rename FROM TO
//   w32ctl read-only PATH
//   w32ctl describe PATH
//
// Exit 0 on success; otherwise a message on stderr and exit 1 (2 for a bad command line);
// delete and rename say the Windows error code on standard output when they fail. read-only
// gives PATH the read-only attribute.
// hold prints "holding" on standard output once the file is open; --access write opens it for
// reading and writing, as a writer that another program left running would. describe prints the owner and
// the DACL that GetNamedSecurityInfoW reads: "owner SID", then one "TYPE SID MASK FLAGS" line per
// entry (TYPE the entry type in decimal, MASK and FLAGS, the inheritance flags, in hexadecimal).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/kernel/event_names.h"
#include "platform/posix/kernel/wide_text.h"
#include "platform/posix/w32_api.h"
#include "src/base/unique_owner.h"

using namespace quorvane;

namespace {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

using Arguments = std::vector<std::string_view>;

int usage(const char* problem) {
  std::fprintf(stderr,
               "w32ctl: %s\n"
               "usage: w32ctl event create NAME [--manual|--auto] [--signaled]\n"
               "       w32ctl event set|reset|delete NAME\n"
               "       w32ctl hold PATH --share none|read|read-delete|all --ms N [--access read|write]\n"
               "       w32ctl delete PATH\n"
               "       w32ctl rename FROM TO\n"
               "       w32ctl read-only PATH\n"
               "       w32ctl describe PATH\n",
               problem);
  return exitUsage;
}

int failed(const char* what, std::string_view subject) {
  DWORD error = GetLastError();
  std::fprintf(stderr, "w32ctl: %s %.*s: error %lu\n", what, static_cast<int>(subject.size()), subject.data(),
               static_cast<unsigned long>(error));
  return exitFailed;
}

std::wstring wide(std::string_view text) { return w32::fromUtf8(text); }

int createEvent(std::string_view name, const Arguments& options) {
  BOOL manualReset = FALSE;
  BOOL signaled = FALSE;
  for (std::string_view option : options) {
    if (option == "--manual") {
      manualReset = TRUE;
    } else if (option == "--auto") {
      manualReset = FALSE;
    } else if (option == "--signaled") {
      signaled = TRUE;
    } else {
      return usage("unknown option of event create");
    }
  }
  UniqueKernelHandle event(CreateEventW(nullptr, manualReset, signaled, wide(name).c_str()));
  if (!event.valid()) return failed("cannot create event", name);
  // An existing event keeps its own reset mode and state, which is not what was asked for.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "w32ctl: event %.*s already exists\n", static_cast<int>(name.size()), name.data());
    return exitFailed;
  }
  // The installer holds its handle for the whole run; this process ends now, so the name is kept.
  return w32::keepEventName(event.get()) ? exitOk : failed("cannot keep event", name);
}

int changeEvent(std::string_view verb, std::string_view name) {
  UniqueKernelHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(name).c_str()));
  if (!event.valid()) return failed("cannot open event", name);
  BOOL done = verb == "set" ? SetEvent(event.get()) : ResetEvent(event.get());
  return done ? exitOk : failed(verb == "set" ? "cannot set event" : "cannot reset event", name);
}

int eventCommand(const Arguments& args) {
  if (args.size() < 2) return usage("event needs a verb and a name");
  std::string_view verb = args[0];
  std::string_view name = args[1];
  Arguments options(args.begin() + 2, args.end());
  if (verb == "create") return createEvent(name, options);
  if (!options.empty()) return usage("too many arguments");
  if (verb == "set" || verb == "reset") return changeEvent(verb, name);
  if (verb == "delete") return w32::deleteEventName(wide(name).c_str()) ? exitOk : failed("cannot delete event", name);
  return usage("unknown event verb");
}

struct ShareMode {
  std::string_view word;
  DWORD mode;
};

constexpr ShareMode shareModes[] = {
    {"none", 0},
    {"read", FILE_SHARE_READ},
    {"read-delete", FILE_SHARE_READ | FILE_SHARE_DELETE},
    {"all", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
};

bool parseShare(std::string_view word, DWORD& mode) {
  for (const ShareMode& entry : shareModes) {
    if (entry.word == word) {
      mode = entry.mode;
      return true;
    }
  }
  return false;
}

bool parseMilliseconds(std::string_view text, DWORD& milliseconds) {
  if (text.empty() || text.size() > 9) return false;
  DWORD value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<DWORD>(c - '0');
  }
  milliseconds = value;
  return true;
}

// Keeps PATH open for reading, as a reader of the status file does (or for writing too), and
// says "holding" on standard output once the file is open, so that a test knows when the hold
// has begun.
int holdFile(const Arguments& args) {
  if (args.empty()) return usage("hold needs a path");
  std::string_view path = args[0];
  DWORD shareMode = 0;
  DWORD access = GENERIC_READ;
  DWORD milliseconds = 0;
  bool haveShare = false;
  bool haveMs = false;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    if (i + 1 >= args.size()) return usage("an option of hold lacks its value");
    if (args[i] == "--share") {
      haveShare = parseShare(args[i + 1], shareMode);
      if (!haveShare) return usage("--share takes none, read, read-delete or all");
    } else if (args[i] == "--access") {
      if (args[i + 1] != "read" && args[i + 1] != "write") return usage("--access takes read or write");
      access = args[i + 1] == "write" ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    } else if (args[i] == "--ms") {
      haveMs = parseMilliseconds(args[i + 1], milliseconds);
      if (!haveMs) return usage("--ms takes a number of milliseconds");
    } else {
      return usage("unknown option of hold");
    }
  }
  if (!haveShare || !haveMs) return usage("hold needs --share and --ms");
  UniqueFileHandle file(
      CreateFileW(wide(path).c_str(), access, shareMode, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return failed("cannot open", path);
  std::fputs("holding\n", stdout);
  std::fflush(stdout);
  Sleep(milliseconds);
  return exitOk;
}

// DeleteFileW or MoveFileExW (no replacing) as another program would try them on a cache file.
int deleteOrRename(const Arguments& args, bool rename) {
  if (args.size() != (rename ? 2u : 1u)) return usage(rename ? "rename needs FROM and TO" : "delete needs a path");
  BOOL done = rename ? MoveFileExW(wide(args[0]).c_str(), wide(args[1]).c_str(), 0) : DeleteFileW(wide(args[0]).c_str());
  if (done) return exitOk;
  std::printf("%lu\n", static_cast<unsigned long>(GetLastError()));
  return exitFailed;
}

int makeReadOnly(const Arguments& args) {
  if (args.size() != 1) return usage("read-only needs a path");
  return SetFileAttributesW(wide(args[0]).c_str(), FILE_ATTRIBUTE_READONLY) ? exitOk : failed("cannot set", args[0]);
}

// S-1-AUTHORITY-SUB-...: the authority is six bytes, most significant first; the sub-authorities
// follow as 32-bit values.
std::string sidText(PSID sid) {
  const auto* bytes = static_cast<const unsigned char*>(sid);
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | bytes[i];
  // Appended piece by piece: g++ 12 at -O3 misreads "S-" + std::to_string(...) as an overlapping copy.
  std::string text = "S-";
  text += std::to_string(bytes[0]);
  text += '-';
  text += std::to_string(authority);
  for (int i = 0; i < bytes[1]; ++i) {
    DWORD sub = 0;
    std::memcpy(&sub, bytes + 8 + 4 * i, sizeof sub);
    text += '-';
    text += std::to_string(sub);
  }
  return text;
}

int describe(const Arguments& args) {
  if (args.size() != 1) return usage("describe needs a path");
  PSID owner = nullptr;
  PACL dacl = nullptr;
  UniqueLocalMemory descriptor;
  DWORD result = GetNamedSecurityInfoW(wide(args[0]).c_str(), SE_FILE_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                                       nullptr, descriptor.put());
  if (result != ERROR_SUCCESS) {
    SetLastError(result);
    return failed("cannot read the descriptor of", args[0]);
  }
  std::printf("owner %s\n", sidText(owner).c_str());
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    LPVOID raw = nullptr;
    if (!GetAce(dacl, i, &raw)) break;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    std::printf("%u %s 0x%08lx 0x%02x\n", static_cast<unsigned>(ace->Header.AceType), sidText(sid).c_str(),
                static_cast<unsigned long>(ace->Mask), static_cast<unsigned>(ace->Header.AceFlags));
  }
  return exitOk;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args(argv + 1, argv + argc);
  if (args.empty()) return usage("no command");
  Arguments rest(args.begin() + 1, args.end());
  if (args[0] == "event") return eventCommand(rest);
  if (args[0] == "hold") return holdFile(rest);
  if (args[0] == "delete") return deleteOrRename(rest, false);
  if (args[0] == "rename") return deleteOrRename(rest, true);
  if (args[0] == "read-only") return makeReadOnly(rest);
  if (args[0] == "describe") return describe(rest);
  return usage("unknown command");
}
