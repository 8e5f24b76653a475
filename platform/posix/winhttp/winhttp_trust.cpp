// Trust anchors of HTTPS: the system store, plus the certificates named by SSL_CERT_FILE.
//
// OpenSSL's own reading of SSL_CERT_FILE replaces the system store; WinHTTP trusts the machine
// store whatever else is added, so the platform builds one store with both and hands it to every
// TLS context. It is built once per process, and the system store is taken from the hashed
// certificate directory when there is one: its anchors are then read only when a chain needs
// them, instead of parsing the whole bundle at every start of the program.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/winhttp/winhttp_objects.h"

namespace w32::winhttp {

namespace {

// True when the directory holds OpenSSL's hash links ("<hash>.0"), so lookups by name work.
bool hasHashLinks(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(dir)) {
    std::size_t length = std::strlen(entry->d_name);
    if (length == 10 && std::strcmp(entry->d_name + 8, ".0") == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

X509_STORE* buildTrustStore() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // A missing system file or directory only means fewer anchors.
  const char* systemDir = X509_get_default_cert_dir();
  if (hasHashLinks(systemDir)) {
    X509_STORE_load_path(store, systemDir);
  } else {
    X509_STORE_load_file(store, X509_get_default_cert_file());
  }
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
