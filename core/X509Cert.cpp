/*
 * Splits one X.509 certificate into its fields and answers questions about them. Input goes
 * through parse into certificate_, and Decode then derives the field elements and the CA and root
 * flags from it; the accessors work from those elements and take dates, key and extensions apart
 * when called. A wrong outer structure therefore fails at construction or assignment, while a
 * wrong key or validity period fails only when asked for.
 */
#include "core/X509Cert.h"

#include <stdexcept>

namespace crypto {

const char* const OID_id_ce_basicConstraints = "2 5 29 19";
const char* const OID_id_ce_keyUsage = "2 5 29 15";
const char* const OID_id_ce_extKeyUsage = "2 5 29 37";
const char* const OID_id_at_organizationName = "2 5 4 10";
const char* const OID_id_at_commonName = "2 5 4 3";
const char* const OID_ms_smartCardLogin = "1 3 6 1 4 1 311 20 2 2";

namespace {

constexpr std::uint32_t TagBoolean = 1;
constexpr std::uint32_t TagExplicitVersion = 0;
constexpr std::uint32_t TagExplicitExtensions = 3;
constexpr std::uint32_t TagUniversalString = 28;
constexpr std::uint32_t TagCharacterString = 29;
constexpr std::uint32_t TagBmpString = 30;
constexpr std::size_t KeyUsageBytes = 4;

[[noreturn]] void formatError() { throw std::runtime_error("X509CertFormatError"); }

bool isContext(const BEROctet& element, std::uint32_t tag) {
    // The class has to match too: tag 3 in the universal class is a BIT STRING.
    return element.Class() == ContextSpecificClass && element.Tag() == tag;
}

// The extnValue of an Extension: after the identifier and the optional critical flag.
const BEROctet* extensionValue(const BEROctet& extension) {
    // The list is local, but its pointers refer to elements held by the extension, so the result
    // is valid only while the extension lives.
    const auto parts = extension.SubOctetList();
    if (parts.size() == 2) return parts[1];
    if (parts.size() == 3) return parts[2];
    return nullptr;
}

void appendUtf8(X509Cert::Bytes& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<unsigned char>(c));
        return;
    }
    // Lead byte marks and the number of continuation bytes for 2 to 6 byte forms.
    static const std::uint32_t limits[] = {0x800, 0x10000, 0x200000, 0x4000000, 0x80000000};
    static const unsigned char marks[] = {0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    // Example 0x20AC: it is below 0x10000, so extra is 2, the lead byte is E0 | 2 = E2 and the
    // six-bit groups 02 and 2C follow as 82 AC. Values from 0x80000000 up fit no form and add
    // nothing.
    for (unsigned int extra = 1; extra <= 5; ++extra) {
        if (c < limits[extra - 1]) {
            out.push_back(static_cast<unsigned char>(marks[extra - 1] | (c >> (6 * extra))));
            for (unsigned int i = extra; i-- > 0;)
                out.push_back(static_cast<unsigned char>(0x80 | ((c >> (6 * i)) & 0x3F)));
            return;
        }
    }
}

std::string text(const X509Cert::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

X509Cert::Bytes withoutLeadingZeros(const X509Cert::Bytes& bytes) {
    // DER puts a 00 before a positive integer whose top bit is set, so 00 C1 becomes C1. An
    // all-zero value becomes empty.
    std::size_t start = 0;
    while (start < bytes.size() && bytes[start] == 0) ++start;
    return X509Cert::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
}

}  // namespace

X509Cert::X509Cert() = default;

X509Cert::X509Cert(const unsigned char* bytes, std::size_t length) { parse(Bytes(bytes, bytes + length)); }

X509Cert::X509Cert(const Bytes& bytes) { parse(bytes); }

X509Cert::X509Cert(const X509Cert& other) : certificate_(other.certificate_) { Decode(); }

X509Cert& X509Cert::operator=(const X509Cert& other) {
    if (this != &other) {
        certificate_ = other.certificate_;
        Decode();
    }
    return *this;
}

X509Cert& X509Cert::operator=(const Bytes& bytes) {
    // Parsing into a temporary first means malformed bytes throw before this object changes.
    X509Cert parsed(bytes);
    certificate_ = std::move(parsed.certificate_);
    Decode();
    return *this;
}

void X509Cert::parse(const Bytes& bytes) {
    certificate_ = BEROctet(bytes);
    // Bytes left over after the certificate element make the sizes differ and are refused.
    if (certificate_.Octet().size() != bytes.size()) formatError();
    Decode();
}

void X509Cert::Decode() {
    const auto parts = certificate_.SubOctetList();
    if (parts.size() != 3) formatError();
    const auto tbs = parts[0]->SubOctetList();
    if (tbs.empty()) formatError();

    // The version is optional and, when present, shifts the rest by one: the serial number is then
    // at 1, the issuer at 3 and the subject at 5, otherwise at 0, 2 and 4. Position i + 1, the
    // signature algorithm, is skipped.
    const std::size_t i = isContext(*tbs[0], TagExplicitVersion) ? 1 : 0;
    if (tbs.size() < i + 6) formatError();
    serialNumber_ = *tbs[i];
    issuer_ = *tbs[i + 2];
    validity_ = *tbs[i + 3];
    subject_ = *tbs[i + 4];
    subjectPublicKeyInfo_ = *tbs[i + 5];
    // Cleared first, so decoding a certificate without extensions does not keep those of the one
    // before.
    extensions_ = BEROctet();
    // The optional unique identifiers may stand before the extensions, so the search goes by tag,
    // not by position.
    for (std::size_t j = i + 6; j < tbs.size(); ++j) {
        if (isContext(*tbs[j], TagExplicitExtensions)) {
            extensions_ = *tbs[j];
            break;
        }
    }

    isCA_ = false;
    if (const BEROctet* extension = singleExtension(OID_id_ce_basicConstraints)) {
        if (const BEROctet* value = extensionValue(*extension)) {
            // The extension value is an octet string whose content is another DER element, hence
            // the second parse. DER omits the CA flag when it is false, so an empty sequence or
            // one starting with another type leaves isCA_ false.
            const BEROctet constraints(value->Data());
            const auto fields = constraints.SubOctetList();
            if (!fields.empty() && fields[0]->Tag() == TagBoolean && fields[0]->Data().size() == 1)
                isCA_ = fields[0]->Data()[0] != 0;
        }
    }
    isRoot_ = Issuer() == Subject();
}

const BEROctet* X509Cert::singleExtension(const char* oid) const {
    std::vector<const BEROctet*> found;
    extensions_.SearchOID(oid, found);
    return found.size() == 1 ? found[0] : nullptr;
}

X509Cert::Bytes X509Cert::UTF8Issuer() const { return ToUTF8(issuer_.Tag(), Issuer()); }

X509Cert::Bytes X509Cert::UTF8Subject() const { return ToUTF8(subject_.Tag(), Subject()); }

std::vector<std::string> X509Cert::IssuerOrg() const {
    return attributeValues(issuer_, OID_id_at_organizationName, false);
}

std::vector<std::string> X509Cert::SubjectCommonName() const {
    return attributeValues(subject_, OID_id_at_commonName, false);
}

std::vector<std::string> X509Cert::UTF8IssuerOrg() const {
    return attributeValues(issuer_, OID_id_at_organizationName, true);
}

std::vector<std::string> X509Cert::UTF8SubjectCommonName() const {
    return attributeValues(subject_, OID_id_at_commonName, true);
}

std::vector<std::string> X509Cert::attributeValues(const BEROctet& name, const char* oid, bool utf8) const {
    std::vector<const BEROctet*> found;
    name.SearchOIDNext(oid, found);
    std::vector<std::string> values;
    // Each value's own tag picks the conversion, because attributes of one name can use different
    // string types. A converted value keeps its closing zero byte, which counts in the string's
    // size.
    for (const BEROctet* value : found)
        values.push_back(text(utf8 ? ToUTF8(value->Tag(), value->Data()) : value->Data()));
    return values;
}

X509Cert::Bytes X509Cert::ToUTF8(std::uint32_t tag, const Bytes& bytes) const {
    std::size_t width;
    if (tag == TagUniversalString || tag == TagCharacterString)
        width = 4;
    else if (tag == TagBmpString)
        width = 2;
    else
        return bytes;

    Bytes out;
    // Takes whole characters only; a shorter remainder at the end is ignored. With width 2, 00 E9
    // gives 0xE9 and is written as C3 A9.
    for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
        std::uint32_t c = 0;
        for (std::size_t j = 0; j < width; ++j) c = (c << 8) | bytes[i + j];
        appendUtf8(out, c);
    }
    out.push_back(0);
    return out;
}

std::string X509Cert::validityTime(std::size_t index) const {
    const auto times = validity_.SubOctetList();
    if (times.size() != 2) formatError();
    return times[index]->Time();
}

std::string X509Cert::ValidityNotBefore() const { return validityTime(0); }

std::string X509Cert::ValidityNotAfter() const { return validityTime(1); }

BEROctet X509Cert::rsaPublicKey() const {
    const auto parts = subjectPublicKeyInfo_.SubOctetList();
    if (parts.size() != 2) formatError();
    const Bytes bitString = parts[1]->Data();
    // The first byte counts the unused bits: a key is whole bytes, so it must be there and be 0.
    if (bitString.empty() || bitString[0] != 0) formatError();
    BEROctet key(Bytes(bitString.begin() + 1, bitString.end()));
    if (key.SubOctetList().size() != 2) formatError();
    return key;
}

// The temporary key lives until the end of the full expression, so the element pointer stays valid
// while the result is copied.
X509Cert::Bytes X509Cert::RawModulus() const { return rsaPublicKey().SubOctetList()[0]->Data(); }

X509Cert::Bytes X509Cert::RawPublicExponent() const { return rsaPublicKey().SubOctetList()[1]->Data(); }

X509Cert::Bytes X509Cert::Modulus() const { return withoutLeadingZeros(RawModulus()); }

X509Cert::Bytes X509Cert::PublicExponent() const { return withoutLeadingZeros(RawPublicExponent()); }

unsigned long X509Cert::KeyUsage() const {
    const BEROctet* extension = singleExtension(OID_id_ce_keyUsage);
    if (extension == nullptr) throw std::runtime_error("X509CertExtensionNotPresent");
    const BEROctet* value = extensionValue(*extension);
    if (value == nullptr) formatError();

    const Bytes bits = BEROctet(value->Data()).Data();
    if (bits.size() < 2 || bits[0] > 7) formatError();
    // The first content byte counts the unused low bits of the last byte. 01 06 has one unused
    // bit: 06 & FE = 06, placed in the top byte as 0x06000000.
    unsigned int unused = bits[0];
    std::size_t count = bits.size() - 1;
    if (count > KeyUsageBytes) {
        count = KeyUsageBytes;
        // The last byte kept is now a full one from inside the string, so nothing in it is masked.
        unused = 0;
    }
    unsigned long usage = 0;
    for (std::size_t i = 0; i < count; ++i) {
        unsigned long byte = bits[1 + i];
        if (i + 1 == count) byte &= (0xFFu << unused) & 0xFFu;
        usage |= byte << (8 * (3 - i));
    }
    return usage;
}

bool X509Cert::ExtendedKeyUsage(const std::string& oid) const {
    const BEROctet* extension = singleExtension(OID_id_ce_extKeyUsage);
    if (extension == nullptr) return false;
    const BEROctet* value = extensionValue(*extension);
    if (value == nullptr) return false;
    // Content that cannot be parsed counts as not holding the usage, so isSmartCardLogon answers
    // false instead of throwing.
    try {
        std::vector<const BEROctet*> found;
        BEROctet(value->Data()).SearchOID(oid, found);
        return !found.empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool X509Cert::isSmartCardLogon() const { return ExtendedKeyUsage(OID_ms_smartCardLogin); }

}  // namespace crypto
