// Attribute lists for CreateProcessW, laid out in the caller's buffer.
#include <cstddef>

#include "platform/posix/kernel/error_mapping.h"
#include "platform/posix/process/thread_attributes.h"

struct _PROC_THREAD_ATTRIBUTE_LIST {
  struct Entry {
    DWORD_PTR attribute;
    PVOID value;
    SIZE_T size;
  };
  DWORD capacity;
  DWORD count;
  Entry entries[1];  // capacity entries in truth
};

namespace {

SIZE_T listSize(DWORD attributeCount) {
  DWORD entries = attributeCount == 0 ? 1 : attributeCount;
  return offsetof(_PROC_THREAD_ATTRIBUTE_LIST, entries) + entries * sizeof(_PROC_THREAD_ATTRIBUTE_LIST::Entry);
}

}  // namespace

namespace w32 {

namespace {

bool listed(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, DWORD_PTR attribute, const HANDLE** handles,
            std::size_t* count) {
  if (attributeList == nullptr) return false;
  for (DWORD i = 0; i < attributeList->count; ++i) {
    const auto& entry = attributeList->entries[i];
    if (entry.attribute != attribute) continue;
    *handles = static_cast<const HANDLE*>(entry.value);
    *count = entry.size / sizeof(HANDLE);
    return true;
  }
  return false;
}

}  // namespace

bool listedHandles(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, const HANDLE** handles, std::size_t* count) {
  return listed(attributeList, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count);
}

bool listedJobs(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, const HANDLE** jobs, std::size_t* count) {
  return listed(attributeList, PROC_THREAD_ATTRIBUTE_JOB_LIST, jobs, count);
}

}  // namespace w32

BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, DWORD attributeCount, DWORD flags,
                                       SIZE_T* size) {
  if (size == nullptr || flags != 0) return w32::failWith(ERROR_INVALID_PARAMETER);
  SIZE_T needed = listSize(attributeCount);
  if (attributeList == nullptr || *size < needed) {
    *size = needed;
    return w32::failWith(ERROR_INSUFFICIENT_BUFFER);
  }
  attributeList->capacity = attributeCount;
  attributeList->count = 0;
  return TRUE;
}

BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, DWORD flags, DWORD_PTR attribute,
                               PVOID value, SIZE_T size, PVOID previousValue, SIZE_T* returnSize) {
  if (attributeList == nullptr || flags != 0 || previousValue != nullptr || returnSize != nullptr) {
    return w32::failWith(ERROR_INVALID_PARAMETER);
  }
  if (attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST && attribute != PROC_THREAD_ATTRIBUTE_JOB_LIST) {
    return w32::failWith(ERROR_NOT_SUPPORTED);
  }
  if (value == nullptr || size == 0 || size % sizeof(HANDLE) != 0) return w32::failWith(ERROR_BAD_LENGTH);
  for (DWORD i = 0; i < attributeList->count; ++i) {
    if (attributeList->entries[i].attribute == attribute) return w32::failWith(ERROR_INVALID_PARAMETER);
  }
  if (attributeList->count == attributeList->capacity) return w32::failWith(ERROR_INSUFFICIENT_BUFFER);
  attributeList->entries[attributeList->count++] = {attribute, value, size};
  return TRUE;
}

void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST) {}
