#include <gtest/gtest.h>

#include <vector>

#include "platform/win32.h"
#include "src/base/unique_owner.h"

using namespace quorvane;

namespace {

// Closing records the value and disturbs the last error, as a real close may.
std::vector<int> closed;

struct RecordingTraits {
  using Value = int;
  static Value invalid() noexcept { return -1; }
  static void close(Value value) noexcept {
    closed.push_back(value);
    SetLastError(ERROR_INVALID_HANDLE);
  }
};

using RecordingOwner = UniqueOwner<RecordingTraits>;

TEST(UniqueOwner, ClosingKeepsTheLastErrorOfTheFailedCall) {
  closed.clear();
  {
    RecordingOwner owner(7);
    SetLastError(ERROR_SHARING_VIOLATION);
  }
  EXPECT_EQ(closed, std::vector<int>{7});
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

TEST(UniqueOwner, PutClosesThePresentValueAndTakesTheNewOne) {
  closed.clear();
  RecordingOwner owner(3);
  *owner.put() = 4;
  EXPECT_EQ(closed, std::vector<int>{3});
  EXPECT_EQ(owner.get(), 4);
  RecordingOwner empty;
  EXPECT_EQ(*empty.put(), -1);  // nothing to close, and the slot starts invalid
  EXPECT_EQ(closed, std::vector<int>{3});
  owner.reset();
  EXPECT_EQ(closed, (std::vector<int>{3, 4}));
}

TEST(UniqueOwner, PutServesARealOutParameter) {
  UniqueLocalMemory descriptor;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAG:BAD:P(A;;FA;;;SY)", SDDL_REVISION_1,
                                                                   descriptor.put(), nullptr));
  EXPECT_TRUE(descriptor.valid());
}

}  // namespace
