#include "src/base/function_ref.h"

#include <gtest/gtest.h>

#include <cstdint>

using namespace quorvane;

namespace {

int callsOfPlainFunction = 0;
void countCall() { ++callsOfPlainFunction; }

std::uint64_t callTwice(FunctionRef<std::uint64_t(std::uint64_t)> step, std::uint64_t value) {
  return step(step(value));
}

TEST(FunctionRefTest, CallsThePlainFunctionOrTheObjectItWasMadeFrom) {
  callsOfPlainFunction = 0;
  FunctionRef<void()> plain = countCall;
  plain();
  plain();
  EXPECT_EQ(callsOfPlainFunction, 2);

  // A stateful lambda is called in place, not copied: its state is seen after the calls.
  std::uint64_t seen = 0;
  auto addSeven = [&seen](std::uint64_t value) {
    ++seen;
    return value + 7;
  };
  EXPECT_EQ(callTwice(addSeven, 1), 15u);
  EXPECT_EQ(seen, 2u);
  int counter = 0;
  auto mutableCounter = [counter]() mutable { return ++counter; };
  FunctionRef<int()> reference = mutableCounter;
  reference();
  EXPECT_EQ(mutableCounter(), 2);
}

}  // namespace
