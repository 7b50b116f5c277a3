#pragma once
// A certificate authority made when a test process first needs it: nothing is
// committed, nothing is fetched. Clients are handed the CA certificate (a PEM
// file or text); TLS test servers present leaf certificates from here.

#include <filesystem>
#include <memory>
#include <string>

#include "sash_test/temp_dir.hpp"

struct x509_st;
struct evp_pkey_st;

namespace sash_test {

// Which certificate a TLS test server presents.
enum class Certificate {
    // Signed by the test CA for IP 127.0.0.1 and DNS localhost.
    Trusted,
    // Same names, signed by a different CA that no client is ever given.
    Untrusted,
    // Signed by the test CA, but for the name wrong-name.invalid only.
    WrongName,
};

class TestCa {
  public:
    // The process-wide authority, made on first use; safe from any thread.
    static const TestCa& global();

    // PEM file of the CA certificate, for CURLOPT_CAINFO and the like.
    const std::filesystem::path& ca_file() const { return m_ca_file; }
    // The same certificate as PEM text.
    const std::string& ca_pem() const { return m_ca_pem; }

    // The certificate and private key of a server leaf; the server takes its
    // own references.
    x509_st* leaf_certificate(Certificate which) const;
    evp_pkey_st* leaf_key(Certificate which) const;

    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    struct Keys;

  private:
    TestCa();

    std::unique_ptr<Keys> m_keys;
    TempDir m_dir;
    std::filesystem::path m_ca_file;
    std::string m_ca_pem;
};

} // namespace sash_test
