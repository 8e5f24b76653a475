// The part of the NSIS plugin interface that this plugin uses, declared from its documentation:
// a script function is an exported __cdecl function that takes its arguments from the
// installer's string stack and leaves its results there. The stack is a list of blocks
// allocated with GlobalAlloc, each holding one string of up to string_size characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/win32.h"

namespace quorvane {

struct NsisStackEntry {
  NsisStackEntry* next;
  WCHAR text[1];  // string_size characters in truth
};

// What every script function receives (the Unicode build).
// parentWindow is the setup's window, null in a silent setup; the variables and the extra
// parameters are not used here.
#define NSIS_PLUGIN_FUNCTION(name)                                                                   \
  extern "C" __declspec(dllexport) void __cdecl name(HWND parentWindow, int stringSize, WCHAR* /*variables*/, \
                                                     quorvane::NsisStackEntry** stackTop, void* /*extra*/)

class NsisStack {
 public:
  NsisStack(NsisStackEntry** top, int stringSize) : top_(top), stringSize_(stringSize) {}

  // Whether the stack holds at least `count` strings.
  bool holds(std::size_t count) const;

  // The string on top, removed; nothing when the stack is empty.
  std::optional<std::wstring> pop();

  // Cut to the installer's string size, as every NSIS string is.
  void push(const std::wstring& text);

 private:
  NsisStackEntry** top_;
  int stringSize_;
};

}  // namespace quorvane
