// Arbitrary bytes as a BER element and as a DER certificate, through every reading the token makes
// of them. The readers' only failures are std::runtime_error with a fixed word.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/BEROctet.h"
#include "core/CAttributedCertificate.h"
#include "core/X509Cert.h"

namespace {

using Bytes = BEROctet::Bytes;

template <typename Read>
void attempt(Read read) {
    try {
        read();
    } catch (const std::runtime_error&) {
    }
}

// Each element's own reading, depth first; the decoder bounds the depth.
void visit(const BEROctet& element) {
    element.Octet();
    element.Data();
    attempt([&] { element.ObjectID(); });
    attempt([&] { element.Time(); });
    if (element.Constructed()) {
        for (const BEROctet* child : element.SubOctetList()) visit(*child);
    }
}

void readElement(const Bytes& bytes) {
    attempt([&] {
        const BEROctet element(bytes);
        // A decoded element hands back the bytes it came from.
        const Bytes encoding = element.Octet();
        if (encoding.size() > bytes.size() || !std::equal(encoding.begin(), encoding.end(), bytes.begin())) {
            __builtin_trap();
        }
        visit(element);
        std::vector<const BEROctet*> found;
        element.SearchOID(crypto::OID_id_at_commonName, found);
        element.SearchOIDNext(crypto::OID_id_at_commonName, found);
    });
}

void readCertificate(const Bytes& bytes) {
    attempt([&] {
        const crypto::X509Cert cert(bytes);
        cert.SerialNumber();
        cert.UTF8Issuer();
        cert.UTF8Subject();
        cert.IssuerOrg();
        cert.SubjectCommonName();
        cert.UTF8IssuerOrg();
        cert.UTF8SubjectCommonName();
        cert.IsCACert();
        cert.IsRootCert();
        cert.isSmartCardLogon();
        attempt([&] { cert.ValidityNotBefore(); });
        attempt([&] { cert.ValidityNotAfter(); });
        attempt([&] { cert.KeyUsage(); });
        attempt([&] { cert.Modulus(); });
        attempt([&] { cert.PublicExponent(); });
        crypto::X509Cert copy(cert);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes bytes(data, data + size);
    readElement(bytes);
    readCertificate(bytes);
    CAttributedCertificate::DerivedUniqueName(bytes);
    return 0;
}
