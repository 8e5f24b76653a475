// SHA-256 through CNG as the digest check calls it: the properties it reads, the vectors of
// FIPS 180-2 (one block, two blocks, a million 'a' in uneven pieces), the empty input, and the
// statuses of wrong calls. Row format: id|status (hexadecimal)|value.
//
// Left out, with the reason (the POSIX platform's unit tests cover them):
// - the size of the hash object (BCRYPT_OBJECT_LENGTH), which each implementation chooses; the
//   probe prints only that it is not zero;
// - an unknown algorithm and an unknown property: Windows documents STATUS_NOT_FOUND and
//   STATUS_NOT_SUPPORTED, as the POSIX platform answers; Wine 8 answers STATUS_NOT_IMPLEMENTED to both;
// - a hash object buffer one byte too small: Windows documents STATUS_BUFFER_TOO_SMALL, as the
//   POSIX platform answers; Wine 8 ignores the buffer and succeeds.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "tests/conformance/probe_output.h"

namespace {

std::string status(NTSTATUS value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
  return text;
}

std::string hex(const UCHAR* bytes, std::size_t size) {
  std::string out;
  char pair[3];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    out += pair;
  }
  return out;
}

struct Hash {
  BCRYPT_HASH_HANDLE handle = nullptr;
  std::vector<UCHAR> object;
};

NTSTATUS digestOf(BCRYPT_ALG_HANDLE algorithm, ULONG objectLength, const std::vector<std::string>& pieces,
                  UCHAR (&digest)[32]) {
  Hash hash;
  hash.object.resize(objectLength);
  NTSTATUS result = BCryptCreateHash(algorithm, &hash.handle, hash.object.data(), objectLength, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(result)) return result;
  for (const std::string& piece : pieces) {
    result = BCryptHashData(hash.handle, reinterpret_cast<PUCHAR>(const_cast<char*>(piece.data())),
                            static_cast<ULONG>(piece.size()), 0);
    if (!BCRYPT_SUCCESS(result)) break;
  }
  if (BCRYPT_SUCCESS(result)) result = BCryptFinishHash(hash.handle, digest, sizeof digest, 0);
  BCryptDestroyHash(hash.handle);
  return result;
}

}  // namespace

int main() {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  probe::Row("open-sha256").field(status(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)));

  ULONG objectLength = 0, copied = 0;
  NTSTATUS got = BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&objectLength),
                                   sizeof objectLength, &copied, 0);
  probe::Row("object-length").field(status(got)).field("nonzero=" + probe::number(objectLength != 0)).field(
      "copied=" + probe::number(copied));
  ULONG hashLength = 0;
  got = BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&hashLength), sizeof hashLength,
                          &copied, 0);
  probe::Row("hash-length").field(status(got)).field(probe::number(hashLength)).field("copied=" + probe::number(copied));
  UCHAR twoBytes[2] = {};
  got = BCryptGetProperty(algorithm, BCRYPT_HASH_LENGTH, twoBytes, sizeof twoBytes, &copied, 0);
  probe::Row("hash-length-small-buffer").field(status(got)).field("copied=" + probe::number(copied));

  struct Vector {
    const char* id;
    std::vector<std::string> pieces;
  };
  std::string million(1000000, 'a');
  const Vector vectors[] = {
      {"empty", {}},
      {"abc", {"abc"}},
      {"two-blocks", {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"}},
      {"two-blocks-in-pieces", {"abcdbcdecdefdefg", "", "efghfghighijhijkijkljklmklmnlmnomnopnop", "q"}},
      {"million-a", {million.substr(0, 1), million.substr(1, 65535), million.substr(65536)}},
  };
  for (const Vector& v : vectors) {
    UCHAR digest[32] = {};
    NTSTATUS result = digestOf(algorithm, objectLength, v.pieces, digest);
    probe::Row(v.id).field(status(result)).field(hex(digest, sizeof digest));
  }

  Hash hash;
  hash.object.resize(objectLength);
  probe::Row("create-hash").field(
      status(BCryptCreateHash(algorithm, &hash.handle, hash.object.data(), objectLength, nullptr, 0, 0)));
  UCHAR shortDigest[31];
  probe::Row("finish-with-short-output").field(status(BCryptFinishHash(hash.handle, shortDigest, sizeof shortDigest, 0)));
  probe::Row("destroy-hash").field(status(BCryptDestroyHash(hash.handle)));
  probe::Row("hash-data-null-handle").field(status(BCryptHashData(nullptr, shortDigest, 1, 0)));
  probe::Row("close-provider").field(status(BCryptCloseAlgorithmProvider(algorithm, 0)));
  return 0;
}
