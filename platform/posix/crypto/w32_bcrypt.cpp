// CNG hashing over OpenSSL: SHA-256 provider and hash objects with NTSTATUS results.
#include "platform/posix/crypto/w32_bcrypt.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_set>

#include "platform/posix/kernel/wide_text.h"

namespace {

constexpr ULONG digestLength = 32;
constexpr ULONG propertyLength = sizeof(DWORD);

struct AlgorithmProvider {
  int unused = 0;
};

struct HashObject {
  EVP_MD_CTX* context = nullptr;
  unsigned char* ownBuffer = nullptr;  // set when the platform allocated the object buffer
  bool finished = false;
};

// Room for a HashObject at any alignment of the caller's buffer.
constexpr ULONG hashObjectLength = sizeof(HashObject) + alignof(HashObject);

// The handles that are open; anything else is refused.
struct HandleRecord {
  std::mutex mutex;
  std::unordered_set<const void*> providers;
  std::unordered_set<const void*> hashes;
};

HandleRecord& handles() {
  static HandleRecord* instance = new HandleRecord;  // outlives every static destructor
  return *instance;
}

bool isOpen(const std::unordered_set<const void*>& set, const void* handle) {
  std::lock_guard<std::mutex> guard(handles().mutex);
  return set.count(handle) != 0;
}

void remember(std::unordered_set<const void*>& set, const void* handle) {
  std::lock_guard<std::mutex> guard(handles().mutex);
  set.insert(handle);
}

// Removes the handle; false when it was not open.
bool forget(std::unordered_set<const void*>& set, const void* handle) {
  std::lock_guard<std::mutex> guard(handles().mutex);
  return set.erase(handle) != 0;
}

bool isProvider(const void* handle) { return isOpen(handles().providers, handle); }
bool isHash(const void* handle) { return isOpen(handles().hashes, handle); }

bool sameText(LPCWSTR left, LPCWSTR right) { return w32::equalsIgnoringAsciiCase(left, right); }

NTSTATUS writeProperty(DWORD value, PUCHAR output, ULONG outputLength, ULONG* resultLength) {
  *resultLength = propertyLength;
  if (output == nullptr) return STATUS_SUCCESS;
  if (outputLength < propertyLength) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(output, &value, propertyLength);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algorithmId, LPCWSTR implementation,
                                     ULONG flags) {
  if (algorithm == nullptr || algorithmId == nullptr || flags != 0) return STATUS_INVALID_PARAMETER;
  if (!sameText(algorithmId, BCRYPT_SHA256_ALGORITHM)) return STATUS_NOT_FOUND;
  if (implementation != nullptr && !sameText(implementation, MS_PRIMITIVE_PROVIDER)) return STATUS_NOT_FOUND;
  auto* provider = new (std::nothrow) AlgorithmProvider;
  if (provider == nullptr) return STATUS_NO_MEMORY;
  remember(handles().providers, provider);
  *algorithm = provider;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags) {
  if (!isProvider(algorithm)) return STATUS_INVALID_HANDLE;
  if (flags != 0) return STATUS_INVALID_PARAMETER;
  if (!forget(handles().providers, algorithm)) return STATUS_INVALID_HANDLE;
  delete static_cast<AlgorithmProvider*>(algorithm);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG outputLength,
                           ULONG* resultLength, ULONG flags) {
  bool provider = isProvider(object);
  if (!provider && !isHash(object)) return STATUS_INVALID_HANDLE;
  if (property == nullptr || resultLength == nullptr || flags != 0) return STATUS_INVALID_PARAMETER;
  if (sameText(property, BCRYPT_HASH_LENGTH)) return writeProperty(digestLength, output, outputLength, resultLength);
  if (provider && sameText(property, BCRYPT_OBJECT_LENGTH)) {
    return writeProperty(hashObjectLength, output, outputLength, resultLength);
  }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG objectLength, PUCHAR /*secret*/, ULONG /*secretLength*/, ULONG flags) {
  if (!isProvider(algorithm)) return STATUS_INVALID_HANDLE;
  if (hash == nullptr || flags != 0) return STATUS_INVALID_PARAMETER;
  unsigned char* ownBuffer = nullptr;
  if (hashObject == nullptr) {
    ownBuffer = new (std::nothrow) unsigned char[hashObjectLength];
    if (ownBuffer == nullptr) return STATUS_NO_MEMORY;
    hashObject = ownBuffer;
    objectLength = hashObjectLength;
  }
  if (objectLength < hashObjectLength) return STATUS_BUFFER_TOO_SMALL;

  void* place = hashObject;
  std::size_t room = objectLength;
  std::align(alignof(HashObject), sizeof(HashObject), place, room);
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    delete[] ownBuffer;
    return STATUS_NO_MEMORY;
  }
  auto* created = new (place) HashObject;
  created->context = context;
  created->ownBuffer = ownBuffer;
  remember(handles().hashes, created);
  *hash = created;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputLength, ULONG flags) {
  if (!isHash(hash)) return STATUS_INVALID_HANDLE;
  auto* object = static_cast<HashObject*>(hash);
  if (object->finished) return STATUS_INVALID_HANDLE;
  if ((input == nullptr && inputLength != 0) || flags != 0) return STATUS_INVALID_PARAMETER;
  if (inputLength != 0 && EVP_DigestUpdate(object->context, input, inputLength) != 1) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputLength, ULONG flags) {
  if (!isHash(hash)) return STATUS_INVALID_HANDLE;
  auto* object = static_cast<HashObject*>(hash);
  if (object->finished) return STATUS_INVALID_HANDLE;
  if (output == nullptr || outputLength != digestLength || flags != 0) return STATUS_INVALID_PARAMETER;
  unsigned int written = 0;
  if (EVP_DigestFinal_ex(object->context, output, &written) != 1 || written != digestLength) {
    return STATUS_INVALID_PARAMETER;
  }
  object->finished = true;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash) {
  if (!forget(handles().hashes, hash)) return STATUS_INVALID_HANDLE;
  auto* object = static_cast<HashObject*>(hash);
  EVP_MD_CTX_free(object->context);
  unsigned char* ownBuffer = object->ownBuffer;
  object->~HashObject();
  delete[] ownBuffer;
  return STATUS_SUCCESS;
}
