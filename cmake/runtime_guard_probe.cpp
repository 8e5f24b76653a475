// Links the parts of the toolchain's runtime that the programs use (the C runtime's start, threads,
// strings and their conversions, exceptions of the standard library's types and of our own, a
// function-local static, the terminate handler, stdio; the link adds the delay-import helper), so
// that configure can read the guard function table of a program that holds them
// (cmake/WindowsMitigations.cmake, tools/guard_table_check.py).
#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct ProbeFailure : std::exception {
  const char* what() const noexcept override { return "probe"; }
};

const std::wstring& probeName() {
  static const std::wstring name = std::to_wstring(std::thread::hardware_concurrency());
  return name;
}

int useRuntime(int argumentCount) {
  std::atomic<int> total{argumentCount};
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&total, i] { total += i; });
  for (std::thread& worker : workers) worker.join();
  std::wstring text = probeName() + L"=" + std::to_wstring(total.load());
  std::string narrow = std::to_string(text.size());
  try {
    if (argumentCount > 8) throw ProbeFailure();
    if (argumentCount > 4) throw std::runtime_error(narrow);
    std::vector<char> large;
    large.reserve(static_cast<std::size_t>(argumentCount) << 40);
  } catch (const std::bad_alloc&) {
    total += 1;
  } catch (const std::exception& failure) {
    total += static_cast<int>(std::string(failure.what()).size());
  } catch (...) {
    std::terminate();
  }
  auto owned = std::make_unique<int>(total.load());
  char line[32];
  std::snprintf(line, sizeof line, "%d\n", *owned);
  std::fputs(line, stdout);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argumentCount, wchar_t**) { return useRuntime(argumentCount); }
