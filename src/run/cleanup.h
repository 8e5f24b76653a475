// The cleanup mode: removes the cache directory with every file the program keeps in it.
#pragma once

#include <string>

void runCleanup(const std::wstring& directory);
