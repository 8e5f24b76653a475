// terminate_probe: ends through std::terminate in the way its one argument names, linked with the
// Windows programs' terminate handler, so that the exit code that handler gives can be seen.
//
//   terminate_probe noexcept-throw | direct | throw-while-unwinding | joinable-thread | bare-rethrow
//
// Exit 2 for a bad command line; every mode itself ends in the handler.
#include <chrono>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

namespace {

constexpr int exitUsage = 2;

[[noreturn]] void fail() { throw std::runtime_error("escaped"); }

void throughNoexcept() noexcept { fail(); }

struct ThrowsWhenDestroyed {
  ~ThrowsWhenDestroyed() noexcept(false) { fail(); }
};

void throwWhileUnwinding() {
  ThrowsWhenDestroyed guard;
  fail();
}

void leaveThreadJoinable() {
  std::thread sleeper([] { std::this_thread::sleep_for(std::chrono::seconds(30)); });
}

[[noreturn]] void rethrowNothing() { throw; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return exitUsage;
  const char* mode = argv[1];
  if (std::strcmp(mode, "noexcept-throw") == 0) throughNoexcept();
  if (std::strcmp(mode, "direct") == 0) std::terminate();
  if (std::strcmp(mode, "throw-while-unwinding") == 0) {
    try {
      throwWhileUnwinding();
    } catch (...) {
    }
  }
  if (std::strcmp(mode, "joinable-thread") == 0) leaveThreadJoinable();
  if (std::strcmp(mode, "bare-rethrow") == 0) rethrowNothing();
  return exitUsage;
}
