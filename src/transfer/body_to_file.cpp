#include "src/transfer/body_to_file.h"

#include <vector>

#include "src/base/caller_contract.h"
#include "src/base/failure.h"
#include "src/cache/file_primitives.h"

namespace quorvane {

namespace {

constexpr DWORD readBlockBytes = 0x10000;

}  // namespace

std::uint64_t appendBodyToFile(ResponseBody& body, HANDLE file, std::uint64_t room, BlockStep step) {
  std::vector<BYTE> buffer(readBlockBytes);
  std::uint64_t written = 0;
  step(0);
  for (;;) {
    const DWORD got = body.read(buffer.data(), readBlockBytes);
    if (got == 0) return written;
    // Nothing of an overlong block reaches the file.
    if (got > room - written) raiseError(FailureCategory::Integrity, FailureCode::tooMuchData);
    writeAllChecked(file, buffer.data(), got);
    written += got;
    step(got);
  }
}

}  // namespace quorvane
