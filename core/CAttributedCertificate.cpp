/*
 * Turns bytes into a repeatable text label by hashing them, so equal input gives an equal label.
 */
#include "core/CAttributedCertificate.h"

#include "core/CSHA1.h"

std::string CAttributedCertificate::DerivedUniqueName(const unsigned char* data, std::size_t length) {
    crypto::CSHA1 sha1;
    unsigned char digest[20];
    sha1.hashInit(data, 0, static_cast<core::s8>(length));
    sha1.hashFinal(digest);

    static const char hex[] = "0123456789abcdef";
    std::string name;
    // Sixteen bytes give 32 hex digits, and four dashes make 36 characters; digest bytes 16 to 19
    // go unused.
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) name += '-';
        name += hex[digest[i] >> 4];
        name += hex[digest[i] & 0x0F];
    }
    return name;
}

std::string CAttributedCertificate::DerivedUniqueName(const std::vector<unsigned char>& data) {
    return DerivedUniqueName(data.data(), data.size());
}
