// The POSIX platform's trust store: the machine's anchors stay trusted although the system bundle is
// parsed only when a chain first needs it, and a certificate nobody vouches for stays untrusted.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/posix/winhttp/winhttp_objects.h"

namespace {

// Up to count roots of the system bundle that are valid today.
std::vector<X509*> systemRoots(std::size_t count) {
  std::vector<X509*> roots;
  FILE* file = std::fopen(X509_get_default_cert_file(), "r");
  if (file == nullptr) return roots;
  while (roots.size() < count) {
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    if (X509_cmp_current_time(X509_get0_notAfter(cert)) > 0 && X509_cmp_current_time(X509_get0_notBefore(cert)) < 0) {
      roots.push_back(cert);
    } else {
      X509_free(cert);
    }
  }
  std::fclose(file);
  return roots;
}

X509* selfSignedStranger() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("stranger"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key);
  X509_sign(cert, key, EVP_sha256());
  EVP_PKEY_free(key);
  return cert;
}

// Verifies cert alone against the store the POSIX platform gives every TLS context.
int verifyAgainstPlatformStore(X509* cert, int& error) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  EXPECT_EQ(w32::winhttp::installTrustAnchors(nullptr, context, nullptr), CURLE_OK);
  X509_STORE_CTX* verify = X509_STORE_CTX_new();
  X509_STORE_CTX_init(verify, SSL_CTX_get_cert_store(context), cert, nullptr);
  int ok = X509_verify_cert(verify);
  error = X509_STORE_CTX_get_error(verify);
  X509_STORE_CTX_free(verify);
  SSL_CTX_free(context);
  return ok;
}

TEST(WinHttpTrustTest, MachineRootsAreTrusted) {
  // Each test runs in a process of its own, so the store is built here, without extra anchors
  // that might hold the machine's roots themselves.
  unsetenv("SSL_CERT_FILE");
  std::vector<X509*> roots = systemRoots(5);
  if (roots.empty()) GTEST_SKIP() << "no system bundle on this machine";
  for (X509* root : roots) {
    int error = 0;
    EXPECT_EQ(verifyAgainstPlatformStore(root, error), 1) << X509_verify_cert_error_string(error);
    X509_free(root);
  }
}

TEST(WinHttpTrustTest, SelfSignedStrangerIsNotTrusted) {
  X509* stranger = selfSignedStranger();
  int error = 0;
  EXPECT_NE(verifyAgainstPlatformStore(stranger, error), 1);
  EXPECT_EQ(error, X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT);
  X509_free(stranger);
}

}  // namespace
