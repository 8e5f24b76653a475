// The hooks of the C runtime's delay-load helper, for the DLLs that the Windows programs import
// late (WINHTTP.dll and bcrypt.dll, see cmake/DelayImports.cmake).
//
// A DLL is loaded at the first call into it, here from the system directory only, whatever the
// process search path is at that moment. At that first call every function that the program
// imports from it is looked up as well, so that a missing one fails there, in ordinary code, and
// never later inside a handle's closer. A DLL or function that cannot be had raises an ordinary
// C++ exception, which the program's handlers catch like any unexpected error (the fetcher ends
// with exit code 5 and code 574). Without these hooks the helper raises a structured exception
// that no C++ handler catches: the process would end as a crash.
//
// Two facts of this toolchain carry that design; Microsoft's contract for the helper promises
// neither, so a change of linker or C runtime must check both again:
// - A C++ exception may leave a hook through the helper. Between the hook and the program's
//   call lie only __delayLoadHelper2 (mingw-w64's C runtime) and the per-DLL tail-merge thunk
//   that lld writes; both have unwind entries in .pdata, which is what the unwinder needs to pass
//   through them to the caller.
// - lld's x64 tail-merge thunk saves and restores the four integer argument registers (rcx, rdx,
//   r8, r9) and the four vector argument registers (xmm0 to xmm3) around the helper, so an
//   imported function may take floating-point arguments as well. The thunks of GNU dlltool's
//   delay-import libraries are not linked (cmake/DelayImports.cmake).
#include <windows.h>
// The helper only reads its hooks, but the toolchain's delayimp.h declares them writable: they
// are defined read-only below, so the header's declarations are kept under another name.
#define __pfnDliNotifyHook2 quorvane_writable_notify_hook_declaration
#define __pfnDliFailureHook2 quorvane_writable_failure_hook_declaration
#include <delayimp.h>
#undef __pfnDliNotifyHook2
#undef __pfnDliFailureHook2

#include <stdexcept>
#include <string>

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

class DelayLoadFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* dll, const char* what, DWORD error) {
  throw DelayLoadFailure(std::string(dll) + ": " + what + " (error " + std::to_string(error) + ")");
}

const BYTE* imageAt(RVA offset) { return reinterpret_cast<const BYTE*>(&__ImageBase) + offset; }

// The first function of the descriptor's name table that `module` does not export, or null.
const char* firstMissingFunction(HMODULE module, const ImgDelayDescr& descriptor) {
  if ((descriptor.grAttrs & dlattrRva) == 0) return nullptr;  // not a layout that this image has
  for (auto* entry = reinterpret_cast<const IMAGE_THUNK_DATA*>(imageAt(descriptor.rvaINT));
       entry->u1.AddressOfData != 0; ++entry) {
    if (IMAGE_SNAP_BY_ORDINAL(entry->u1.Ordinal)) {
      if (GetProcAddress(module, MAKEINTRESOURCEA(IMAGE_ORDINAL(entry->u1.Ordinal))) == nullptr) return "an ordinal";
      continue;
    }
    auto* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(imageAt(static_cast<RVA>(entry->u1.AddressOfData)));
    if (GetProcAddress(module, name->Name) == nullptr) return name->Name;
  }
  return nullptr;
}

HMODULE loadFromSystemDirectory(const DelayLoadInfo& info) {
  HMODULE module = LoadLibraryExA(info.szDll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) fail(info.szDll, "cannot be loaded from the system directory", GetLastError());
  if (const char* missing = firstMissingFunction(module, *info.pidd)) {
    const DWORD error = GetLastError();
    const std::string what = std::string("does not export ") + missing;
    FreeLibrary(module);
    fail(info.szDll, what.c_str(), error);
  }
  return module;
}

// Returning null lets the helper go on as it would without the hook.
FARPROC WINAPI onDelayLoadNotice(unsigned notice, PDelayLoadInfo info) {
  if (notice != dliNotePreLoadLibrary) return nullptr;
  return reinterpret_cast<FARPROC>(loadFromSystemDirectory(*info));
}

// Reached only for a function that went missing after the check above, or a load that the
// notice did not make: both end the same way.
FARPROC WINAPI onDelayLoadFailure(unsigned failure, PDelayLoadInfo info) {
  fail(info->szDll, failure == dliFailLoadLib ? "cannot be loaded" : "lacks an imported function", info->dwLastError);
}

}  // namespace

// Read-only data: a write into the process cannot redirect the helper.
extern "C" const PfnDliHook __pfnDliNotifyHook2 = onDelayLoadNotice;
extern "C" const PfnDliHook __pfnDliFailureHook2 = onDelayLoadFailure;
