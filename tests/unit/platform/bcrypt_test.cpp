// The POSIX platform's CNG hashing: SHA-256 results and the NTSTATUS of every refused call.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace {

// The digits are in lower case because the results are compared as text with the digests in
// `vectors`.
std::string toHex(const std::vector<UCHAR>& bytes) {
  std::string text;
  char pair[3];
  for (UCHAR b : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    text += pair;
  }
  return text;
}

// Opens the provider and creates a hash in a buffer of the reported object length.
class Sha256 {
 public:
  // The object length is queried first because the caller provides the hash's working memory.
  // `object` must therefore keep its size and place for as long as the hash exists. The members
  // are public so that tests can pass the raw handles to calls that should be refused.
  Sha256() {
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
    DWORD length = 0;
    ULONG written = 0;
    EXPECT_EQ(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length), sizeof length,
                                &written, 0),
              STATUS_SUCCESS);
    EXPECT_EQ(written, sizeof(DWORD));
    object.assign(length, 0);
    EXPECT_EQ(BCryptCreateHash(algorithm, &hash, object.data(), length, nullptr, 0, 0), STATUS_SUCCESS);
  }
  ~Sha256() {
    // The hash goes before its provider, and `object` is freed after both, once this body has run.
    // A test that destroys the hash itself must set `hash` to null to prevent a second destruction
    // here.
    if (hash != nullptr) BCryptDestroyHash(hash);
    BCryptCloseAlgorithmProvider(algorithm, 0);
  }

  // It returns void because ASSERT_EQ needs that; finish returns a string and so uses EXPECT_EQ.
  // The const_cast is there because BCryptHashData takes a non-const pointer.
  void feed(const std::string& data) {
    ASSERT_EQ(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                             static_cast<ULONG>(data.size()), 0),
              STATUS_SUCCESS);
  }

  // Can succeed once per object: a finished hash refuses further data and a second finish.
  std::string finish() {
    std::vector<UCHAR> digest(32);
    EXPECT_EQ(BCryptFinishHash(hash, digest.data(), 32, 0), STATUS_SUCCESS);
    return toHex(digest);
  }

  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::vector<UCHAR> object;
};

struct Vector {
  std::string input;
  const char* digest;
};

// The order matters: other tests take entry 0 as the digest of empty input and entry 1 as that of
// "abc".
const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(BcryptTest, KnownVectorsInOneCallAndInPieces) {
  for (const Vector& v : vectors) {
    Sha256 whole;
    whole.feed(v.input);
    EXPECT_EQ(whole.finish(), v.digest) << v.input.size() << " bytes in one call";

    Sha256 pieces;
    // 4097 is one more than a multiple of SHA-256's 64-byte block, so the pieces start at shifting
    // offsets within a block. The million bytes make 244 full pieces and a last one of 332. Empty
    // input makes no call at all, so that hash is finished without having been fed.
    for (std::size_t at = 0; at < v.input.size(); at += 4097) pieces.feed(v.input.substr(at, 4097));
    EXPECT_EQ(pieces.finish(), v.digest) << v.input.size() << " bytes in pieces";
  }
}

TEST(BcryptTest, HashLivesInAnUnalignedCallerBufferOrInThePlatformsOwn) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  // The name is in lower case here, so this call also shows that algorithm names match regardless
  // of case.
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&algorithm, L"sha256", MS_PRIMITIVE_PROVIDER, 0), STATUS_SUCCESS);
  DWORD length = 0;
  ULONG written = 0;
  ASSERT_EQ(BCryptGetProperty(algorithm, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&length), 4, &written, 0),
            STATUS_SUCCESS);
  // The extra byte leaves room for `length` bytes starting at offset 1, which makes the address
  // odd. The second round passes null and length 0, so the platform has to provide the memory
  // itself. Both must give the same digest.
  std::vector<UCHAR> buffer(length + 1);
  for (UCHAR* object : {buffer.data() + 1, static_cast<UCHAR*>(nullptr)}) {
    BCRYPT_HASH_HANDLE hash = nullptr;
    ASSERT_EQ(BCryptCreateHash(algorithm, &hash, object, object ? length : 0, nullptr, 0, 0), STATUS_SUCCESS);
    UCHAR abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(BCryptHashData(hash, abc, 3, 0), STATUS_SUCCESS);
    std::vector<UCHAR> digest(32);
    ASSERT_EQ(BCryptFinishHash(hash, digest.data(), 32, 0), STATUS_SUCCESS);
    EXPECT_EQ(toHex(digest), vectors[1].digest);
    EXPECT_EQ(BCryptDestroyHash(hash), STATUS_SUCCESS);
  }
  EXPECT_EQ(BCryptCloseAlgorithmProvider(algorithm, 0), STATUS_SUCCESS);
}

TEST(BcryptTest, OpeningRefusesWhatThePlatformDoesNotHave) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(nullptr, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, nullptr, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 8), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, L"SHA1", nullptr, 0), STATUS_NOT_FOUND);
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, L"Some Other Provider", 0),
            STATUS_NOT_FOUND);
  // None of the refused calls may have written a handle to the caller's variable.
  EXPECT_EQ(algorithm, nullptr);
}

TEST(BcryptTest, PropertiesAnswerSizeQueriesAndRefuseShortBuffers) {
  Sha256 sha;
  ULONG written = 0;
  // A null output buffer asks for the size alone, which comes back through `written`. That pointer
  // is therefore required even when the value itself would fit, as the call with a null one shows.
  EXPECT_EQ(BCryptGetProperty(sha.algorithm, BCRYPT_OBJECT_LENGTH, nullptr, 0, &written, 0), STATUS_SUCCESS);
  EXPECT_EQ(written, 4u);
  UCHAR small[3];
  EXPECT_EQ(BCryptGetProperty(sha.algorithm, BCRYPT_OBJECT_LENGTH, small, 3, &written, 0), STATUS_BUFFER_TOO_SMALL);
  DWORD value = 0;
  auto* out = reinterpret_cast<PUCHAR>(&value);
  EXPECT_EQ(BCryptGetProperty(sha.algorithm, BCRYPT_OBJECT_LENGTH, out, 4, nullptr, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptGetProperty(sha.algorithm, L"KeyLength", out, 4, &written, 0), STATUS_NOT_SUPPORTED);
  EXPECT_EQ(BCryptGetProperty(sha.hash, BCRYPT_HASH_LENGTH, out, 4, &written, 0), STATUS_SUCCESS);
  EXPECT_EQ(value, 32u);
  // A readable address that no open or create call returned must be refused as a handle.
  int notAHandle = 0;
  EXPECT_EQ(BCryptGetProperty(&notAHandle, BCRYPT_HASH_LENGTH, out, 4, &written, 0), STATUS_INVALID_HANDLE);
}

// One hash is taken through its states in order: refused calls while it is live, then finished,
// then destroyed. The steps cannot be rearranged, as each expected status depends on the state
// reached before it.
TEST(BcryptTest, HashCallsRefuseBadArgumentsAndDeadHandles) {
  Sha256 sha;
  BCRYPT_HASH_HANDLE other = nullptr;
  EXPECT_EQ(BCryptCreateHash(sha.algorithm, &other, sha.object.data(), static_cast<ULONG>(sha.object.size() - 1),
                             nullptr, 0, 0),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(BCryptCreateHash(sha.algorithm, nullptr, nullptr, 0, nullptr, 0, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptHashData(sha.hash, nullptr, 1, 0), STATUS_INVALID_PARAMETER);
  // A null pointer is refused only together with a nonzero length; zero bytes from null is a valid
  // call that adds nothing.
  EXPECT_EQ(BCryptHashData(sha.hash, nullptr, 0, 0), STATUS_SUCCESS);
  // With 33 bytes, the call that claims 33 has real room for them, so it is refused because the
  // length is not exactly 32.
  std::vector<UCHAR> digest(33);
  EXPECT_EQ(BCryptFinishHash(sha.hash, digest.data(), 31, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptFinishHash(sha.hash, digest.data(), 33, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(sha.finish(), vectors[0].digest);  // the refused calls changed nothing
  UCHAR byte = 0;
  EXPECT_EQ(BCryptHashData(sha.hash, &byte, 1, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptFinishHash(sha.hash, digest.data(), 32, 0), STATUS_INVALID_HANDLE);

  // A finished hash still has to be destroyed, and this succeeds once. From then on the same
  // handle value is refused.
  EXPECT_EQ(BCryptDestroyHash(sha.hash), STATUS_SUCCESS);
  EXPECT_EQ(BCryptDestroyHash(sha.hash), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptHashData(sha.hash, &byte, 1, 0), STATUS_INVALID_HANDLE);
  sha.hash = nullptr;

  BCRYPT_ALG_HANDLE closed = nullptr;
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&closed, BCRYPT_SHA256_ALGORITHM, nullptr, 0), STATUS_SUCCESS);
  // The nonzero flag is refused without closing the provider, which is why the next close
  // succeeds. After that, both a second close and the creation of a hash report an invalid handle.
  EXPECT_EQ(BCryptCloseAlgorithmProvider(closed, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(closed, 0), STATUS_SUCCESS);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(closed, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptCreateHash(closed, &other, nullptr, 0, nullptr, 0, 0), STATUS_INVALID_HANDLE);
}

}  // namespace
