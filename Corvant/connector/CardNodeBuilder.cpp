/*
 * Turns the account data received from the service into the JSON node stored for a card. build()
 * copies the account's fields and asks keyObject() for one entry per certificate; keyObject()
 * combines the service's own fields with what it reads from the parsed certificate. A certificate
 * that is rejected costs only its own key, so the card is still built from the others.
 */
#include "Corvant/connector/CardNodeBuilder.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/RSAKey.h>
#include <Poco/Crypto/X509Certificate.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cctype>
#include <sstream>

#include "Corvant/connector/subjectCommonName.h"

namespace {

// Base64 broken into lines of 72 characters, as the card records expect.
std::string base64(const std::vector<unsigned char>& bytes) {
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // close() writes the last incomplete group with its padding; without it the end of the data
    // could be missing from the text.
    encoder.close();
    return text.str();
}

// The input is already Base64 text and is only framed here, because the certificate class below
// reads PEM from a stream.
std::string pem(const std::string& base64Der) {
    return "-----BEGIN CERTIFICATE-----\n" + base64Der + "\n-----END CERTIFICATE-----\n";
}

}  // namespace

const std::string CardNodeBuilder::atr = "3B0F005156525f484C4E4D5f3130059000";

CardNodeBuilder::CardNodeBuilder(const ConnectorContext& context) : context(context) {}

// A missing certificate list counts as an empty one and gives an empty "keys" array. The account
// id has no such fallback: value() throws when it is absent, so
// DataTransactionProcessor::completeWith checks it first.
nlohmann::json CardNodeBuilder::build(const tavrel::AccountData& data) const {
    nlohmann::json keys = nlohmann::json::array();
    for (const tavrel::CertData& certificate : data.certificates.value_or(std::vector<tavrel::CertData>{}))
        if (auto key = keyObject(certificate)) keys.push_back(std::move(*key));
    const std::string& accountId = data.accountID.value();
    // The service's change counter is written both as "changeCounter" and as
    // "serverChangeCounter", so a freshly built card starts with the two equal.
    return {{"label", data.label},
            {"syncStatus", "synchronized"},
            {"provider", context.repoPath()},
            {"atr", atr},
            {"lcs", "operational"},
            {"accountData", {{"accountId", accountId}}},
            {"serialNumber", serialNumber(accountId)},
            {"lastModificationTime", data.lastModificationTime},
            {"changeCounter", data.changeCounter},
            {"creationTime", data.creationTime},
            {"serverChangeCounter", data.changeCounter},
            {"caCertificatesRevision", data.caCertificatesRevision},
            {"supportedAlgorithms", data.supportedAlgorithms},
            {"keys", keys}};
}

std::optional<nlohmann::json> CardNodeBuilder::keyObject(const tavrel::CertData& certificate) const {
    // These fields come from the service as they are; the ones added below depend on the
    // certificate being readable.
    nlohmann::json key = {{"keyId", certificate.keyID},
                          {"useCounter", certificate.useCounter},
                          {"certificate", certificate.value},
                          {"certificateId", certificate.id}};
    try {
        std::istringstream in(pem(certificate.value));
        const Poco::Crypto::X509Certificate x509(in);
        // Null when the key's algorithm is unknown or its bits do not decode.
        const EVP_PKEY* publicKey = X509_get0_pubkey(x509.certificate());
        if (publicKey == nullptr) throw Poco::InvalidArgumentException("public key cannot be decoded");
        // The library reads any other key as an RSA key without one.
        if (EVP_PKEY_base_id(publicKey) != EVP_PKEY_RSA)
            throw Poco::InvalidArgumentException("not an RSA key");
        // size() counts bytes, so a 256-byte modulus is stored below as a length of 2048 bits.
        const Poco::Crypto::RSAKey rsa(x509);
        key["label"] = subjectCommonName(*x509.certificate());
        key["keyAlg"] = "RSA";
        // "lenght" is misspelt on purpose: stored card nodes and the clients that read them use it.
        key["lenght"] = static_cast<std::int32_t>(rsa.size() * 8);
        key["serialNumber"] = x509.serialNumber();
        key["publicModulus"] = base64(rsa.modulus());
        key["publicExponent"] = base64(rsa.encryptionExponent());
    } catch (const Poco::Exception& e) {
        context.logger.error(Poco::format("[%s] TavrelSubsystem::Connector::processTransaction exception: %s",
                                          context.name, e.message()));
        // The partly filled key is dropped, so a stored key never lacks its certificate fields.
        return std::nullopt;
    }
    return key;
}

// Prefixes the first 16 characters of the id and raises a to z to upper case: "ab12cd34ef56ab78ff"
// gives "0201AB12CD34EF56AB78". A shorter id is used whole and gives a shorter serial number.
std::string CardNodeBuilder::serialNumber(const std::string& accountId) {
    std::string serial = "0201" + accountId.substr(0, 16);
    for (char& c : serial)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return serial;
}
