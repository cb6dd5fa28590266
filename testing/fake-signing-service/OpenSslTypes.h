/*
 * Ties OpenSSL's C objects to unique_ptr and turns failed calls into exceptions.
 */
#pragma once
// Owning handles for the OpenSSL objects the fake uses.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace fake {

// Overload resolution picks the matching free function from the pointer type, so one stateless
// deleter serves all the handles below. A new handle type needs its own overload here.
struct OpenSslFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
};

using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslFree>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslFree>;
using X509Ptr = std::unique_ptr<X509, OpenSslFree>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, OpenSslFree>;
using X509NamePtr = std::unique_ptr<X509_NAME, OpenSslFree>;
using BioPtr = std::unique_ptr<BIO, OpenSslFree>;

// Throws when an OpenSSL call reported failure.
inline void openSslCheck(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL failure: ") + what);
}

// Everything written to a memory BIO.
inline std::string bioText(BIO* bio) {
    // BIO_get_mem_data points into the BIO's own buffer, which is not null-terminated. The text is
    // therefore copied by length, and the result outlives the BIO.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace fake
