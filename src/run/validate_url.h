// The URL-validation mode: answers through the exit code whether a URL is the permitted one.
#pragma once

#include <string>

namespace quorvane {

void runValidateUrl(const std::wstring& url);

}  // namespace quorvane
