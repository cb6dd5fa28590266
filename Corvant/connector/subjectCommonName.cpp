#include "Corvant/connector/subjectCommonName.h"

#include <Poco/UTF8Encoding.h>
#include <openssl/asn1.h>
#include <openssl/crypto.h>

namespace {

const std::string replacementCharacter = "\xEF\xBF\xBD";

// Well-formed UTF-8 sequences are kept; every byte that starts none becomes U+FFFD.
std::string asUtf8(const unsigned char* bytes, std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length;) {
        const unsigned char lead = bytes[i];
        const std::size_t sequence = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (sequence <= length - i && Poco::UTF8Encoding::isLegal(bytes + i, static_cast<int>(sequence))) {
            text.append(reinterpret_cast<const char*>(bytes + i), sequence);
            i += sequence;
        } else {
            text += replacementCharacter;
            ++i;
        }
    }
    return text;
}

}  // namespace

std::string subjectCommonName(const X509& certificate) {
    const X509_NAME* subject = X509_get_subject_name(&certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) return "";
    const ASN1_STRING* name = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* converted = nullptr;
    const int length = ASN1_STRING_to_UTF8(&converted, name);
    if (length >= 0) {
        std::string text(reinterpret_cast<const char*>(converted), static_cast<std::size_t>(length));
        OPENSSL_free(converted);
        return text;
    }
    // A type the library does not convert (a certificate holding a string type malformed for its
    // declared type does not parse at all).
    return asUtf8(ASN1_STRING_get0_data(name), static_cast<std::size_t>(ASN1_STRING_length(name)));
}
