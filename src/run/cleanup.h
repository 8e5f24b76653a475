// The cleanup mode: removes the cache directory with every file the program keeps in it.
#pragma once

#include <string>

namespace quorvane {

void runCleanup(const std::wstring& directory);

}  // namespace quorvane
