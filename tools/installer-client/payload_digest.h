// The payload digest as an installer passes it: the SHA-256 in 64 ASCII hexadecimal digits. It
// names the cache directory, so nothing else may pass (no other script's digits, no separator).
#pragma once

#include <string_view>

namespace quorvane {

bool isPayloadDigest(std::wstring_view text);

}  // namespace quorvane
