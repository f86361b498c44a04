/*
 * Makes a throw-away certificate authority and server certificates signed by it, all in memory
 * through OpenSSL, and wraps them in TLS contexts for tests. The authority and the default server
 * certificate are created once per process and shared, so the client context matches servers from
 * either server function. Failures of the checked steps surface as std::runtime_error.
 */
#include "testing/test_certificates.h"

#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace qm::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("Test certificate: ") + what);
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key makeKey() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

// `value` uses OpenSSL's configuration syntax and doubles as the error text. The context supplies
// both certificates because key identifiers are derived from them: the subject's from `cert`, the
// authority's from `issuer`. X509_add_ext stores a copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null `issuer` makes the certificate self-signed: it becomes its own signer, and a null
// `issuerKey` falls back to `key`. `altNames` is used only when `isCa` is false.
Cert makeCert(const char* commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
              const char* altNames = "DNS:localhost,IP:127.0.0.1") {
  Cert cert(X509_new());
  check(cert != nullptr, "X509_new");
  // Versions count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clears the top bit so the serial fits eight bytes as a positive ASN.1 integer: a first byte of
  // 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Valid from an hour ago, which tolerates a slightly slow clock, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // The subject has to be filled in by now, because a self-signed certificate copies its own.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Hashes the public key, so it must come after X509_set_pubkey.
  addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (isCa) {
    addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(cert.get(), signer, NID_basic_constraints, "CA:FALSE");
    addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), signer, NID_subject_alt_name, altNames);
    // Copies the signer's subject key identifier, which the authority received when this function
    // made it.
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  // Signing comes last because the signature covers every field and extension set above.
  check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

std::string pemOf(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The BIO owns `data`, so the text is copied out before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

std::string pemOf(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher or passphrase is given, so the key is written unencrypted.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

TestCertificates make() {
  Key caKey = makeKey();
  Cert ca = makeCert("Quillmoor throw-away test CA", caKey.get(), nullptr, nullptr, true);
  Key serverKey = makeKey();
  Cert server = makeCert("localhost", serverKey.get(), ca.get(), caKey.get(), false);
  TestCertificates out;
  out.caPem = pemOf(ca.get());
  // The server's own certificate goes first, followed by its issuer, the order TLS uses for a
  // chain.
  out.serverChainPem = pemOf(server.get()) + out.caPem;
  out.serverKeyPem = pemOf(serverKey.get());
  out.caKeyPem = pemOf(caKey.get());
  return out;
}

}  // namespace

const TestCertificates& testCertificates() {
  static const TestCertificates certificates = make();
  return certificates;
}

std::shared_ptr<net::TlsContext> testServerTls() {
  return net::TlsContext::server(testCertificates().serverChainPem, testCertificates().serverKeyPem);
}

std::shared_ptr<net::TlsContext> testServerTlsFor(const std::vector<std::string>& dnsNames) {
  const TestCertificates& base = testCertificates();
  BIO* caBio = BIO_new_mem_buf(base.caPem.data(), static_cast<int>(base.caPem.size()));
  Cert ca(PEM_read_bio_X509(caBio, nullptr, nullptr, nullptr));
  BIO_free(caBio);
  BIO* keyBio = BIO_new_mem_buf(base.caKeyPem.data(), static_cast<int>(base.caKeyPem.size()));
  Key caKey(PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr));
  BIO_free(keyBio);
  check(ca != nullptr && caKey != nullptr, "reading the test CA");
  std::string altNames = "IP:127.0.0.1";
  for (const auto& name : dnsNames) altNames += ",DNS:" + name;
  Key serverKey = makeKey();
  // Points into `dnsNames`, which outlives its use in makeCert.
  const char* commonName = dnsNames.empty() ? "localhost" : dnsNames.front().c_str();
  Cert server = makeCert(commonName, serverKey.get(), ca.get(), caKey.get(), false, altNames.c_str());
  return net::TlsContext::server(pemOf(server.get()) + base.caPem, pemOf(serverKey.get()));
}

std::shared_ptr<net::TlsContext> testClientTls() { return net::TlsContext::client(testCertificates().caPem); }

}  // namespace qm::testing
