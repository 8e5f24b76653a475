// What CreateProcessW reads from a caller's attribute list.
#pragma once

#include <cstddef>

#include "platform/posix/process/w32_process.h"

namespace w32 {

// The handles of PROC_THREAD_ATTRIBUTE_HANDLE_LIST; false when the list has no such attribute.
bool listedHandles(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, const HANDLE** handles, std::size_t* count);
// The jobs of PROC_THREAD_ATTRIBUTE_JOB_LIST; false when the list has no such attribute.
bool listedJobs(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, const HANDLE** jobs, std::size_t* count);

}  // namespace w32
