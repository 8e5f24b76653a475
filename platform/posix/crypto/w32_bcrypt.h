// POSIX platform: bcrypt (CNG hashing). SHA-256 only, over OpenSSL's EVP interface.
//
// Handles are pointers that the platform keeps a record of, so that a stale or foreign handle is
// refused with STATUS_INVALID_HANDLE instead of being dereferenced. A hash lives in the object
// buffer that the caller passes to BCryptCreateHash (or in one the platform allocates when the
// caller passes none), and is released by BCryptDestroyHash.
#pragma once

#include "platform/posix/kernel/w32_base.h"

typedef unsigned char UCHAR;  // also a base type; a repeated typedef of the same type is harmless
typedef PVOID BCRYPT_HANDLE;
typedef PVOID BCRYPT_ALG_HANDLE;
typedef PVOID BCRYPT_HASH_HANDLE;

// ---- NTSTATUS values -------------------------------------------------------------------------
#define STATUS_SUCCESS (static_cast<NTSTATUS>(0x00000000L))
#define STATUS_INVALID_HANDLE (static_cast<NTSTATUS>(0xC0000008L))
#define STATUS_INVALID_PARAMETER (static_cast<NTSTATUS>(0xC000000DL))
#define STATUS_NO_MEMORY (static_cast<NTSTATUS>(0xC0000017L))
#define STATUS_BUFFER_TOO_SMALL (static_cast<NTSTATUS>(0xC0000023L))
#define STATUS_NOT_SUPPORTED (static_cast<NTSTATUS>(0xC00000BBL))
#define STATUS_NOT_FOUND (static_cast<NTSTATUS>(0xC0000225L))
#define STATUS_UNSUCCESSFUL (static_cast<NTSTATUS>(0xC0000001L))
#define BCRYPT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)

// ---- identifiers -----------------------------------------------------------------------------
#define BCRYPT_SHA256_ALGORITHM L"SHA256"
#define MS_PRIMITIVE_PROVIDER L"Microsoft Primitive Provider"
#define BCRYPT_OBJECT_LENGTH L"ObjectLength"
#define BCRYPT_HASH_LENGTH L"HashDigestLength"

// Opens the SHA-256 provider. Implementation: null or the primitive provider. Flags: 0.
// STATUS_INVALID_PARAMETER for a null output or identifier or other flags, STATUS_NOT_FOUND for
// an algorithm or implementation that the platform does not have.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId, LPCWSTR implementation,
                                     ULONG flags);

// "ObjectLength" and "HashDigestLength" of a provider, and "HashDigestLength" of a hash, each a
// 4-byte value. A null output asks only for the size. STATUS_BUFFER_TOO_SMALL below 4 bytes,
// STATUS_NOT_SUPPORTED for another property, STATUS_INVALID_PARAMETER for a null result length
// or flags other than 0.
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputLength,
                           ULONG* resultLength, ULONG flags);

// A hash in the caller's object buffer, which must hold at least "ObjectLength" bytes
// (STATUS_BUFFER_TOO_SMALL otherwise), or in a buffer of the platform's when none is given.
// A secret is ignored, as for every provider that is not opened for HMAC. Flags: 0.
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectLength, PUCHAR secret, ULONG secretLength, ULONG flags);

// Feeds bytes to an unfinished hash. Flags: 0.
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputLength, ULONG flags);

// Writes the digest; the output length must be exactly the digest length (32). Afterwards the
// hash takes no more data (STATUS_INVALID_HANDLE) and only BCryptDestroyHash remains.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputLength, ULONG flags);

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);

// ---- random numbers --------------------------------------------------------------------------
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002

// Random bytes from the system: only the system-preferred generator (no algorithm handle).
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG bufferLength, ULONG flags);
