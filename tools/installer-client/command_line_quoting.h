// One argument vector into one Windows command line, quoted so that the C runtime of the child
// splits it back into exactly these arguments.
#pragma once

#include <string>
#include <vector>

namespace quorvane {

std::wstring buildCommandLine(const std::vector<std::wstring>& arguments);

}  // namespace quorvane
