// Trust anchors of HTTPS: the system store, plus the certificates named by SSL_CERT_FILE.
//
// OpenSSL's own reading of SSL_CERT_FILE replaces the system store; WinHTTP trusts the machine
// store whatever else is added, so the layer builds one store with both and hands it to every
// TLS context. It is built once: parsing the system bundle per request would cost each request.
//
// The system bundle file (some 150 certificates) is not parsed up front: that alone took about
// 20 ms, more than half the instructions of a 4 MiB download. It is parsed the first time a
// chain needs an issuer that neither SSL_CERT_FILE nor the hashed system directory gave, and
// every bundle certificate with that subject then joins the store, exactly as if it had been
// loaded at the start. The set of trusted anchors is unchanged; only the moment of loading moves.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <mutex>

#include "platform/posix/winhttp_objects.h"

namespace w32::winhttp {

namespace {

// The system bundle, parsed on first use and read-only afterwards.
class LazyBundle {
 public:
  // Adds every bundle certificate whose subject is name to target; true if there was one.
  bool addMatches(X509_STORE* target, const X509_NAME* name) {
    std::lock_guard<std::mutex> hold(mutex_);  // sk_X509_OBJECT_find sorts on first use
    if (!loaded_) load();
    if (bundle_ == nullptr) return false;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(bundle_);
    int first = X509_OBJECT_idx_by_subject(objects, X509_LU_X509, name);
    if (first < 0) return false;
    for (int i = first; i < sk_X509_OBJECT_num(objects); ++i) {
      X509* cert = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
      if (cert == nullptr || X509_NAME_cmp(X509_get_subject_name(cert), name) != 0) break;
      X509_STORE_add_cert(target, cert);  // a certificate the store already holds is kept once
    }
    ERR_clear_error();
    return true;
  }

 private:
  void load() {
    loaded_ = true;
    bundle_ = X509_STORE_new();
    // A missing system file only means fewer anchors.
    if (bundle_ != nullptr) X509_STORE_load_file(bundle_, X509_get_default_cert_file());
    ERR_clear_error();
  }

  std::mutex mutex_;
  bool loaded_ = false;
  X509_STORE* bundle_ = nullptr;  // kept for the life of the process
};

LazyBundle& systemBundle() {
  static LazyBundle* bundle = new LazyBundle;
  return *bundle;
}

// X509_LOOKUP by subject over the lazily parsed system bundle.
int bundleBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name, X509_OBJECT* ret) {
  if (type != X509_LU_X509 || name == nullptr) return 0;
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (store == nullptr || !systemBundle().addMatches(store, name)) return 0;
  // Hand back the first match, now in the store, as the directory lookup does.
  if (!X509_STORE_lock(store)) return 0;
  X509_OBJECT* cached = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  int ok = cached != nullptr && X509_OBJECT_set1_X509(ret, X509_OBJECT_get0_X509(cached));
  X509_STORE_unlock(store);
  return ok;
}

X509_LOOKUP_METHOD* bundleLookupMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("system bundle, parsed on first use");
    if (m != nullptr) X509_LOOKUP_meth_set_get_by_subject(m, bundleBySubject);
    return m;
  }();
  return method;
}

X509_STORE* buildTrustStore() {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  if (const char* extra = std::getenv("SSL_CERT_FILE"); extra != nullptr && *extra != '\0') {
    X509_STORE_load_file(store, extra);
  }
  // The hashed directory is consulted certificate by certificate, then the bundle file.
  X509_STORE_load_path(store, X509_get_default_cert_dir());
  if (X509_LOOKUP_METHOD* method = bundleLookupMethod()) X509_STORE_add_lookup(store, method);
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
