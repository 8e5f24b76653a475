// The load configuration of every Windows program: Control Flow Guard and the stack cookie.
//
// Code built with -mguard=cf makes each indirect call through __guard_dispatch_icall_fptr (the
// target in rax). When the loader of a Windows with Control Flow Guard maps an image that is
// marked GUARD_CF, it replaces that pointer and __guard_check_icall_fptr with its own checks,
// which end the process at a target that is not in the image's guard function table. The
// table, its count and the guard flags are written by the linker (lld --guard-cf) as
// __guard_fids_table, __guard_fids_count and __guard_flags; the C runtime of mingw-w64 10 has
// no load configuration to carry them, so the program brings its own, _load_config_used, which
// the linker names in the header's load configuration directory.
//
// Until the loader replaces them (and on a system without the guard) the pointers name the
// defaults below: a check that accepts every target and a dispatch that jumps to it. The
// pointers and the configuration are read-only data, as the loader expects of them.
//
// The stack cookie, __stack_chk_guard, that -fstack-protector-strong code compares before a
// function returns, is named in the SecurityCookie field: the loader replaces its documented
// default value with a random one when it maps the image, before any code of the program runs.
// (gcc's libssp would draw it in a constructor through CryptAcquireContext, which loads a crypto
// provider and the DLLs it imports, bcrypt.dll among them, before the program has limited the
// DLL search to the system directory.) A failed check ends the process at once
// (__stack_chk_fail, the fast-fail of a corrupted stack cookie).
//
// Written in assembly: the count and the flags are absolute symbols whose value is their
// address, and a 32-bit field holds the flags, neither of which a C++ initialiser can state.
// The layout is the 64-bit load configuration of the PE format (320 bytes, every field after
// the guard fields zero), or for a 32-bit x86 image (the Inno Setup DLL) the 32-bit one.
#if defined(__x86_64__)
asm(R"(
    .section .text$quorvane_guard,"xr"
    .p2align 4
quorvane_guard_check_default:
    ret
    .p2align 4
quorvane_guard_dispatch_default:
    jmp *%rax

    .globl __stack_chk_fail
    .p2align 4
__stack_chk_fail:
    mov $2, %ecx                      # FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
    int $0x29                         # __fastfail: no handler runs, the process ends
    ud2

    .data
    .p2align 3
    .globl __stack_chk_guard
__stack_chk_guard:
    .quad 0x00002B992DDFA232          # the default that the loader replaces

    .section .rdata$quorvane_guard,"dr"
    .p2align 3
    .globl __guard_check_icall_fptr
__guard_check_icall_fptr:
    .quad quorvane_guard_check_default
    .globl __guard_dispatch_icall_fptr
__guard_dispatch_icall_fptr:
    .quad quorvane_guard_dispatch_default

    .p2align 3
    .globl _load_config_used
_load_config_used:
    .long 320                         # 0 Size
    .fill 84, 1, 0                    # 4 TimeDateStamp .. EditList: none set
    .quad __stack_chk_guard           # 88 SecurityCookie
    .fill 16, 1, 0                    # 96 SEHandlerTable, SEHandlerCount: none on x64
    .quad __guard_check_icall_fptr    # 112 GuardCFCheckFunctionPointer
    .quad __guard_dispatch_icall_fptr # 120 GuardCFDispatchFunctionPointer
    .quad __guard_fids_table          # 128 GuardCFFunctionTable
    .quad __guard_fids_count          # 136 GuardCFFunctionCount
    .long __guard_flags               # 144 GuardFlags
    .fill 12, 1, 0                    # 148 CodeIntegrity
    .quad __guard_iat_table           # 160 GuardAddressTakenIatEntryTable
    .quad __guard_iat_count           # 168 GuardAddressTakenIatEntryCount
    .quad __guard_longjmp_table       # 176 GuardLongJumpTargetTable
    .quad __guard_longjmp_count       # 184 GuardLongJumpTargetCount
    .fill 320 - 192, 1, 0             # 192 DynamicValueRelocTable .. GuardMemcpyFunctionPointer
)");
#elif defined(__i386__)
// On 32-bit x86 a guarded call passes its target to the check in ecx and then calls it itself:
// there is no dispatch pointer. C names carry a leading underscore in assembly. The safe
// exception handler fields stay zero: nothing here registers a structured exception handler
// (the code unwinds C++ exceptions by DWARF tables), and the linker marks the image NO_SEH when
// it has no handler table (tests/release/README.md).
asm(R"(
    .section .text$quorvane_guard,"xr"
    .p2align 4
quorvane_guard_check_default:
    ret

    .globl ___stack_chk_fail
    .p2align 4
___stack_chk_fail:
    mov $2, %ecx                      # FAST_FAIL_STACK_COOKIE_CHECK_FAILURE
    int $0x29                         # __fastfail: no handler runs, the process ends
    ud2

    .data
    .p2align 2
    .globl ___stack_chk_guard
___stack_chk_guard:
    .long 0xBB40E64E                  # the default that the loader replaces

    .section .rdata$quorvane_guard,"dr"
    .p2align 2
    .globl ___guard_check_icall_fptr
___guard_check_icall_fptr:
    .long quorvane_guard_check_default

    .p2align 2
    .globl __load_config_used
__load_config_used:
    .long 192                         # 0 Size
    .fill 56, 1, 0                    # 4 TimeDateStamp .. EditList: none set
    .long ___stack_chk_guard          # 60 SecurityCookie
    .long 0                           # 64 SEHandlerTable
    .long 0                           # 68 SEHandlerCount
    .long ___guard_check_icall_fptr   # 72 GuardCFCheckFunctionPointer
    .long 0                           # 76 GuardCFDispatchFunctionPointer: none on x86
    .long ___guard_fids_table         # 80 GuardCFFunctionTable
    .long ___guard_fids_count         # 84 GuardCFFunctionCount
    .long ___guard_flags              # 88 GuardFlags
    .fill 12, 1, 0                    # 92 CodeIntegrity
    .long ___guard_iat_table          # 104 GuardAddressTakenIatEntryTable
    .long ___guard_iat_count          # 108 GuardAddressTakenIatEntryCount
    .long ___guard_longjmp_table      # 112 GuardLongJumpTargetTable
    .long ___guard_longjmp_count      # 116 GuardLongJumpTargetCount
    .fill 192 - 120, 1, 0             # 120 DynamicValueRelocTable .. the end
)");
#else
#error "a load configuration for this processor"
#endif
