// A record of the calls that decide what survives a power cut: writes, flushes and renames, one
// line each, for tests that check the order of a program's own calls (W32_DURABILITY_RECORD
// names the file). Without the variable nothing is recorded.
#pragma once

#include <sys/stat.h>

#include <string>

namespace w32 {

// "write <dev>:<ino>": data of the file behind `fd` changed (a write, a new length).
void recordDataChange(int fd);
// "flush <dev>:<ino>": the file's data is on the disk.
void recordFlush(int fd);
// "rename <dev>:<ino> <from> <to> <write-through 0|1>", by the last path element of each name.
void recordRename(const struct stat& moved, const std::string& from, const std::string& to, bool writeThrough);

}  // namespace w32
