// POSIX layer: bcrypt.
#pragma once

#include "platform/posix/w32_base.h"

// All handle types are PVOID, so the compiler cannot catch a hash handle passed as an algorithm.
typedef PVOID BCRYPT_HANDLE;
typedef PVOID BCRYPT_ALG_HANDLE;
typedef PVOID BCRYPT_HASH_HANDLE;

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
