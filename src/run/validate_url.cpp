#include "src/run/validate_url.h"

#include "src/transport/url_policy.h"

void runValidateUrl(const std::wstring& url) { checkUrlPolicy(url); }
