// The client's texts (UTF-8) for the Windows interface and the NSIS stack (UTF-16).
#pragma once

#include <string>

namespace quorvane {

std::wstring wideFromUtf8(const std::string& text);

}  // namespace quorvane
