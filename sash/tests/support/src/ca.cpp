#include "sash_test/ca.hpp"

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace sash_test {

namespace {

struct FreeX509 {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeKey {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeBignum {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
struct FreeExtension {
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};

using CertificatePtr = std::unique_ptr<X509, FreeX509>;
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeKey>;

// Reports only the earliest queued OpenSSL error, then clears the queue so a later failure is not
// described by stale entries.
[[noreturn]] void fail(const char* what) {
    unsigned long code = ERR_get_error();
    char text[256] = "";
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(std::string("test CA: ") + what + ": " + text);
}

KeyPtr make_key() {
    // P-256 keys are quick to make and every TLS stack a test may use accepts them.
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("cannot make a key");
    }
    return key;
}

// The context supplies the issuer and subject that hash and keyid values are derived from.
void add_extension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
    std::unique_ptr<X509_EXTENSION, FreeExtension> extension(
        X509V3_EXT_conf_nid(nullptr, context, nid, value));
    if (!extension || X509_add_ext(certificate, extension.get(), -1) != 1) {
        fail("cannot add an extension");
    }
}

enum class Role { Authority, Server };

struct Issuer {
    X509* certificate;
    EVP_PKEY* key;
};

// Makes a certificate for `key`; without an issuer it signs itself.
CertificatePtr make_certificate(const char* common_name, EVP_PKEY* key, Role role, const char* names,
                                std::optional<Issuer> issuer) {
    CertificatePtr certificate(X509_new());
    // Version 3 is needed for the extensions added below.
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
        fail("cannot make a certificate");
    }
    // Random serial numbers keep each run's certificates distinct, so that no
    // client can mistake one run's certificate for another's.
    std::unique_ptr<BIGNUM, FreeBignum> serial(BN_new());
    // 63 random bits keep the serial positive and within 8 bytes.
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) {
        fail("cannot set a serial number");
    }
    // An hour back covers a client clock slightly behind the test's.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60L * 60);
    // The certificate stays valid for 30 days after creation.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 60 * 60);
    if (X509_set_pubkey(certificate.get(), key) != 1) {
        fail("cannot set the public key");
    }
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Sash tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer and is signed with its own key.
    X509* issuer_certificate = issuer ? issuer->certificate : certificate.get();
    EVP_PKEY* signing_key = issuer ? issuer->key : key;
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer_certificate)) != 1) {
        fail("cannot set the issuer");
    }

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The subject key identifier is added before the authority key identifier, because
    // keyid:always takes the issuer's identifier, which for a self-signed CA is the one just
    // added.
    X509V3_set_ctx(&context, issuer_certificate, certificate.get(), nullptr, nullptr, 0);
    if (role == Role::Authority) {
        add_extension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(certificate.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(certificate.get(), &context, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(certificate.get(), &context, NID_key_usage, "critical,digitalSignature");
        add_extension(certificate.get(), &context, NID_ext_key_usage, "serverAuth");
        // names is only read for servers; authorities pass nullptr.
        add_extension(certificate.get(), &context, NID_subject_alt_name, names);
    }
    add_extension(certificate.get(), &context, NID_subject_key_identifier, "hash");
    add_extension(certificate.get(), &context, NID_authority_key_identifier, "keyid:always");
    // Signing comes last, since any later change to the certificate would void the signature.
    if (X509_sign(certificate.get(), signing_key, EVP_sha256()) <= 0) {
        fail("cannot sign a certificate");
    }
    return certificate;
}

std::string to_pem(X509* certificate) {
    std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) {
        fail("cannot write PEM");
    }
    char* data = nullptr;
    // data points into the BIO's buffer, so it is copied into the string before the BIO is freed.
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

constexpr const char* server_names = "IP:127.0.0.1,DNS:localhost";

// Certificate values are used directly as indexes into the three-element arrays in Keys.
std::size_t slot(Certificate which) {
    return static_cast<std::size_t>(which);
}

} // namespace

struct TestCa::Keys {
    KeyPtr ca_key;
    CertificatePtr ca_certificate;
    KeyPtr stranger_key;
    CertificatePtr stranger_certificate;
    std::array<KeyPtr, 3> leaf_keys;
    std::array<CertificatePtr, 3> leaf_certificates;
};

TestCa::TestCa() : m_keys(std::make_unique<Keys>()), m_dir("sash-test-ca") {
    Keys& keys = *m_keys;
    keys.ca_key = make_key();
    keys.ca_certificate =
        make_certificate("Sash test CA", keys.ca_key.get(), Role::Authority, nullptr, std::nullopt);
    // The stranger is an authority no client is ever told about.
    keys.stranger_key = make_key();
    keys.stranger_certificate = make_certificate("Sash untrusted test CA", keys.stranger_key.get(),
                                                 Role::Authority, nullptr, std::nullopt);

    Issuer trusted{keys.ca_certificate.get(), keys.ca_key.get()};
    Issuer stranger{keys.stranger_certificate.get(), keys.stranger_key.get()};
    struct Leaf {
        Certificate which;
        const char* names;
        Issuer issuer;
    };
    const Leaf leaves[] = {
        {Certificate::Trusted, server_names, trusted},
        {Certificate::Untrusted, server_names, stranger},
        {Certificate::WrongName, "DNS:wrong-name.invalid", trusted},
    };
    for (const Leaf& leaf : leaves) {
        keys.leaf_keys[slot(leaf.which)] = make_key();
        keys.leaf_certificates[slot(leaf.which)] = make_certificate(
            "127.0.0.1", keys.leaf_keys[slot(leaf.which)].get(), Role::Server, leaf.names, leaf.issuer);
    }

    m_ca_pem = to_pem(keys.ca_certificate.get());
    // Only the trusted CA is written out, so a client given ca_file trusts exactly that authority.
    m_ca_file = m_dir.write_file("ca.pem", m_ca_pem);
}

TestCa::~TestCa() = default;

const TestCa& TestCa::global() {
    // A function-local static, built once on first call, so the keys are generated once per
    // process and shared by every test.
    static const TestCa authority;
    return authority;
}

// The pointer stays owned by TestCa and lives as long as it; callers must not free it.
x509_st* TestCa::leaf_certificate(Certificate which) const {
    return m_keys->leaf_certificates[slot(which)].get();
}

evp_pkey_st* TestCa::leaf_key(Certificate which) const {
    return m_keys->leaf_keys[slot(which)].get();
}

} // namespace sash_test
