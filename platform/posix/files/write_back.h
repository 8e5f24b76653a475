// Write-back of a file's new data while it is being written, as Windows' lazy writer does.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace w32 {

class FileObject;

// Notes that count bytes were written at offset through file; once a contiguous run of them
// reaches a few MiB, asks the kernel to start writing that run to disk without waiting for it.
void startWriteBack(FileObject& file, off_t offset, std::size_t count);

}  // namespace w32
