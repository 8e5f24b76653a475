// Trust anchors of HTTPS: the system store, plus the certificates named by SSL_CERT_FILE.
//
// OpenSSL's own reading of SSL_CERT_FILE replaces the system store; WinHTTP trusts the machine
// store whatever else is added, so the layer builds one store with both and hands it to every
// TLS context. It is built once: parsing the system bundle per request would cost each request.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>

#include "platform/posix/winhttp_objects.h"

namespace w32::winhttp {

namespace {

X509_STORE* buildTrustStore() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // A missing system file or directory only means fewer anchors.
  X509_STORE_load_file(store, X509_get_default_cert_file());
  X509_STORE_load_path(store, X509_get_default_cert_dir());
  if (const char* extra = std::getenv("SSL_CERT_FILE"); extra != nullptr && *extra != '\0') {
    X509_STORE_load_file(store, extra);
  }
  ERR_clear_error();  // so that a later TLS failure is not reported as this one
  return store;
}

X509_STORE* trustStore() {
  static X509_STORE* store = buildTrustStore();  // kept for the life of the process
  return store;
}

}  // namespace

CURLcode installTrustAnchors(CURL*, void* sslContext, void*) {
  X509_STORE* store = trustStore();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
  return CURLE_OK;
}

}  // namespace w32::winhttp
