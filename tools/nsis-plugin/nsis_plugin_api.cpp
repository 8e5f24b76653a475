#include "tools/nsis-plugin/nsis_plugin_api.h"

#include <cstddef>

namespace quorvane {

bool NsisStack::holds(std::size_t count) const {
  const NsisStackEntry* entry = top_ == nullptr ? nullptr : *top_;
  for (; count > 0 && entry != nullptr; --count) entry = entry->next;
  return count == 0;
}

std::optional<std::wstring> NsisStack::pop() {
  if (top_ == nullptr || *top_ == nullptr) return std::nullopt;
  NsisStackEntry* entry = *top_;
  std::wstring text(entry->text, wcsnlen(entry->text, static_cast<std::size_t>(stringSize_)));
  *top_ = entry->next;
  GlobalFree(entry);
  return text;
}

void NsisStack::push(const std::wstring& text) {
  if (top_ == nullptr || stringSize_ <= 0) return;
  std::size_t size = static_cast<std::size_t>(stringSize_);
  auto* entry = static_cast<NsisStackEntry*>(
      GlobalAlloc(GPTR, offsetof(NsisStackEntry, text) + size * sizeof(WCHAR)));
  if (entry == nullptr) return;
  std::size_t length = text.size() < size ? text.size() : size - 1;
  text.copy(entry->text, length);
  entry->text[length] = L'\0';  // GPTR zeroes the block; said here for the reader
  entry->next = *top_;
  *top_ = entry;
}

}  // namespace quorvane
