#include "src/run/validate_url.h"

#include "src/payload/download_source.h"
#include "src/transport/url_policy.h"

namespace quorvane {

void runValidateUrl(const std::wstring& url) { checkUrlPolicy(url, downloadSource()); }

}  // namespace quorvane
