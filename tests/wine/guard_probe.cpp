// What the mitigations of a Windows program built like the release do at run time, as key=value
// lines: the stack cookie that the loader drew, whether the loader installed its own Control Flow
// Guard dispatch, and what an indirect call through a corrupted function pointer reaches.
//
// The corrupted pointer holds the address of a real entry into a function that no code takes
// the address of (an assembly label), so it is not in the guard function table: a guard-enforcing loader's dispatch ends the process
// there (fast-fail, 0xC0000409). Where the dispatch is still the image's own (the loader enforces
// no guard), a recording dispatch is put in its place, to show that the call went through the
// guard's pointer with that target.
//
// With the argument "overrun" it writes past a local array instead: the stack cookie check at the
// function's return ends the process (fast-fail, 0xC0000409) before the return.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" IMAGE_DOS_HEADER __ImageBase;
extern "C" std::uintptr_t __stack_chk_guard;
extern "C" std::uintptr_t quorvane_recorded_target;
extern "C" void quorvane_recording_dispatch();

asm(R"(
    .text
    .p2align 4
    .globl quorvane_recording_dispatch
quorvane_recording_dispatch:
    mov %rax, quorvane_recorded_target(%rip)
    jmp *%rax

    # A second entry into the stray function, which no table names.
    .p2align 4
quorvane_stray_entry:
    jmp quorvane_stray_target

    .data
    .p2align 3
    .globl quorvane_recorded_target
quorvane_recorded_target:
    .quad 0
)");

namespace {

// Offsets of the 64-bit load configuration (PE format).
constexpr std::size_t kDispatchPointerField = 120;
constexpr std::size_t kFunctionTableField = 128;
constexpr std::size_t kFunctionCountField = 136;
constexpr std::size_t kGuardFlagsField = 144;

const BYTE* image() { return reinterpret_cast<const BYTE*>(&__ImageBase); }

template <typename T>
T field(const BYTE* config, std::size_t offset) {
  T value;
  std::memcpy(&value, config + offset, sizeof value);
  return value;
}

const BYTE* loadConfig() {
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image() + __ImageBase.e_lfanew);
  const auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
  return entry.VirtualAddress == 0 ? nullptr : image() + entry.VirtualAddress;
}

bool inImage(std::uintptr_t address) {
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image() + __ImageBase.e_lfanew);
  auto base = reinterpret_cast<std::uintptr_t>(image());
  return address >= base && address < base + nt->OptionalHeader.SizeOfImage;
}

std::uintptr_t rva(std::uintptr_t address) { return address - reinterpret_cast<std::uintptr_t>(image()); }

// The guard function table: 4-byte RVAs, each followed by as many metadata bytes as the flags say.
bool inGuardTable(const BYTE* config, std::uintptr_t address) {
  auto* table = reinterpret_cast<const BYTE*>(field<ULONGLONG>(config, kFunctionTableField));
  const auto count = field<ULONGLONG>(config, kFunctionCountField);
  const std::size_t stride = 4 + (field<DWORD>(config, kGuardFlagsField) >> 28);
  for (ULONGLONG i = 0; i < count; ++i) {
    DWORD entry;
    std::memcpy(&entry, table + i * stride, sizeof entry);
    if (entry == rva(address)) return true;
  }
  return false;
}

extern "C" __attribute__((noinline)) int quorvane_valid_target(int x) { return x + 1; }
extern "C" __attribute__((noinline, used)) int quorvane_stray_target(int x) {
  std::printf("stray_ran=1\n");
  return x + 2;
}

std::uintptr_t strayAddress() {
  std::uintptr_t address;
  // Taken in assembly, so that the compiler never lists the entry as address-taken.
  asm volatile("lea quorvane_stray_entry(%%rip), %0" : "=r"(address));
  return address;
}

// Writes `count` bytes into a 16-byte local array, through a pointer the compiler cannot see
// through.
__attribute__((noinline)) void fill(std::size_t count) {
  char buffer[16];
  char* volatile at = buffer;
  for (std::size_t i = 0; i < count; ++i) at[i] = 'x';
  std::printf("filled=%zu\n", count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "overrun") == 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    fill(16);
    fill(64);
    std::printf("returned=1\n");
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const BYTE* config = loadConfig();
  if (config == nullptr) {
    std::printf("load_config=none\n");
    return 2;
  }
  std::printf("cookie=%llx\n", static_cast<unsigned long long>(__stack_chk_guard));
  auto* slot = reinterpret_cast<std::uintptr_t*>(field<ULONGLONG>(config, kDispatchPointerField));
  MEMORY_BASIC_INFORMATION page{};
  VirtualQuery(slot, &page, sizeof page);
  std::printf("dispatch_slot=%s\n", page.Protect == PAGE_READONLY ? "readonly" : "writable");
  const bool own = inImage(*slot);
  std::printf("dispatch=%s\n", own ? "image" : "system");

  int (*volatile valid)(int) = quorvane_valid_target;
  const std::uintptr_t stray = strayAddress();
  std::printf("valid_in_table=%d\n", inGuardTable(config, reinterpret_cast<std::uintptr_t>(valid)));
  std::printf("stray_in_table=%d\n", inGuardTable(config, stray));

  if (own) {
    DWORD old;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return 3;
    *slot = reinterpret_cast<std::uintptr_t>(&quorvane_recording_dispatch);
    VirtualProtect(slot, sizeof *slot, old, &old);
  }
  std::printf("valid_call=%d\n", valid(40));
  std::printf("valid_recorded=%d\n", quorvane_recorded_target == reinterpret_cast<std::uintptr_t>(valid));
  int (*volatile corrupted)(int) = valid;
  std::memcpy(const_cast<int (**)(int)>(&corrupted), &stray, sizeof stray);  // the corruption
  std::printf("corrupted_call=%d\n", corrupted(40));
  std::printf("stray_recorded=%d\n", quorvane_recorded_target == stray);
  return 0;
}
