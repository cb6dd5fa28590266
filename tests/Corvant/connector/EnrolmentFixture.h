/*
 * Sets up enrolment tests: a fake service and a store are filled with matching account, token,
 * reader, card and transaction data, and a processor is then run on that transaction. SetUp fills
 * the fixture's own harness and process works on that one, while processIn fills and runs a
 * harness the caller brings. The free functions work out, straight from a fake key, the key object
 * that a test can compare with what the card holds afterwards.
 */
#pragma once
// An account-data transaction ready to be processed: the fake knows account "ab12cd34ef" with one
// 2048-bit key and a one-time token; the store holds the reader, the pre-created card and the
// transaction below it.

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "ConnectorHarness.h"
#include "Corvant/connector/DataTransactionProcessor.h"

namespace connectortest {

inline const std::string accountId = "ab12cd34ef";
inline const std::string token = "tok-9f8e7d6c5b";
inline const std::string readerPath = "/readers/Halvenor Quillora Virtual Reader 0";
inline const std::string cardPath = "/cards/c1";
inline const std::string transactionPath = "/cards/c1/data_transactions/17";
inline const std::string accountPaths = "/Quillora/accounts/ab12cd34ef/account-data-transactions.*";

// Encodes to Base64 in lines of 72 characters joined by CRLF, with no break after the last. A
// 256-byte modulus gives 344 characters: four full lines, one of 56 and four breaks. The buffer is
// one byte longer than the text because EVP_EncodeBlock also writes a terminating NUL, which the
// resize to the returned length drops.
inline std::string base64Lines(const std::vector<unsigned char>& bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    text.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                                         bytes.data(), static_cast<int>(bytes.size()))));
    std::string lines;
    for (std::size_t i = 0; i < text.size(); i += 72) {
        lines += text.substr(i, 72);
        if (i + 72 < text.size()) lines += "\r\n";
    }
    return lines;
}

// The bytes are big-endian without leading zeros; the number zero gives an empty vector.
inline std::vector<unsigned char> bytesOf(const BIGNUM* number) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(number)));
    BN_bn2bin(number, bytes.data());
    return bytes;
}

// The key object a card must hold for a key of the fake, worked out with OpenSSL alone.
inline json expectedKey(const fake::FakeKey& key) {
    // Both must start as null: EVP_PKEY_get_bn_param then allocates the numbers, and the BN_free
    // calls below release them.
    BIGNUM* modulus = nullptr;
    BIGNUM* exponent = nullptr;
    EVP_PKEY_get_bn_param(key.key->get(), "n", &modulus);
    EVP_PKEY_get_bn_param(key.key->get(), "e", &exponent);
    const std::string modulusText = base64Lines(bytesOf(modulus));
    const std::string exponentText = base64Lines(bytesOf(exponent));
    BN_free(modulus);
    BN_free(exponent);

    std::vector<unsigned char> der(key.certificate.size());
    const int length =
        EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(key.certificate.data()),
                        static_cast<int>(key.certificate.size()));
    // d2i_X509 moves the pointer it is given, so it gets a copy. EVP_DecodeBlock counts Base64
    // padding as decoded zero bytes, so the length can be up to two too large; the parser goes by
    // the length inside the DER and leaves the rest alone.
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, length);
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
    char* serialHex = BN_bn2hex(serial);
    const std::string serialText = serialHex;
    OPENSSL_free(serialHex);
    BN_free(serial);
    X509_free(certificate);

    // Fits 2048-bit RSA keys alone: the algorithm and the length are constants here, not read from
    // the key.
    return {{"keyId", key.keyID},
            {"useCounter", key.useCounter},
            {"certificate", key.certificate},
            {"certificateId", key.certificateID},
            {"label", key.label},
            {"keyAlg", "RSA"},
            {"lenght", 2048},
            {"serialNumber", serialText},
            {"publicModulus", modulusText},
            {"publicExponent", exponentText}};
}

class EnrolmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::FakeAccount account;
        account.id = accountId;
        account.changeCounter = 17;
        fake::FakeKey key;
        key.key = sharedKey(0);
        account.keys.push_back(key);
        harness.fake.model().addAccount(account);
        harness.fake.model().addOneTimeToken(accountId, token);
        // The service leaves out the optional creation time.
        harness.fake.model().addFault(
            {"GET", accountPaths, 0, {}, "", {}, {}, json{{"creationTime", nullptr}}});
        harness.put(readerPath, {{"name", "Halvenor Quillora Virtual Reader 0"}});
        harness.put(cardPath, card);
        harness.put(transactionPath, transaction);
    }

    // Runs the transaction as the notification handler hands it over.
    bool process() {
        // The card and the transaction go in as arguments besides being in the store. A test that
        // changes these members after SetUp changes the arguments alone and must put the nodes
        // again if the store is to agree.
        return DataTransactionProcessor(harness.context)
            .processTransaction(transactionPath, card, transaction);
    }

    // Runs the transaction in a harness of its own, whose service knows `account` alone.
    void processIn(ConnectorHarness& h, const fake::FakeAccount& account) {
        h.fake.model().addAccount(account);
        h.fake.model().addOneTimeToken(accountId, token);
        h.put(readerPath, {{"name", "Halvenor Quillora Virtual Reader 0"}});
        h.put(cardPath, card);
        h.put(transactionPath, transaction);
        DataTransactionProcessor(h.context).processTransaction(transactionPath, card, transaction);
    }

    fake::FakeKey fakeKey(std::size_t index) {
        return harness.fake.model().account(accountId)->keys.at(index);
    }

    ConnectorHarness harness;
    json card = {{"accountData", {{"accountId", accountId}}},
                 {"provider", "/providers/Tavrel"},
                 {"syncStatus", "out_of_sync"}};
    json transaction = {{"authorization", token}, {"card", cardPath}, {"state", "new"}};
};

}  // namespace connectortest
