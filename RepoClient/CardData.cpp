/*
 * Fills a card record in two steps from two nodes: first the card's own members, then the
 * certificates of the provider that the card names. JSON errors are caught here and become a false
 * return, so a caller must check assign before it relies on the record.
 */
#include "RepoClient/CardData.h"

#include <algorithm>

#include "RepoClient/ByteCodec.h"
#include "RepoClient/JsonInteger.h"

bool CardData::assign(const nlohmann::json& readResult) {
    try {
        const auto& data = readResult.at("data");
        label = data.at("label").get<std::string>();
        // Cleared because the loop appends, and a record may be assigned more than once.
        supportedAlgorithms.clear();
        // Elements are taken as raw JSON so that integerOf can refuse fractions, booleans and
        // numbers beyond 32 bits.
        for (const auto& number : data.at("supportedAlgorithms").get<std::vector<nlohmann::json>>()) {
            supportedAlgorithms.push_back(tavrel::CryptoMechanism{integerOf<std::int32_t>(number)});
        }
        accountId = data.at("accountData").at("accountId").get<std::string>();
        caCertificatesRevision = integerOf<std::int64_t>(data.at("caCertificatesRevision"));
        changeCounter = integerOf<std::int64_t>(data.at("changeCounter"));
        serialNumber = data.at("serialNumber").get<std::string>();
        // Text that is not hex leaves these bytes empty and does not fail the record.
        serialNumberBytes = ByteCodec::fromHex(serialNumber);
        serverChangeCounter = integerOf<std::int64_t>(data.at("serverChangeCounter"));
        provider = data.at("provider").get<std::string>();
        // One key that does not convert fails the whole record.
        keys = data.at("keys").get<std::vector<CardKey>>();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    computeKeyLengths();
    return true;
}

bool CardData::assignCACert(const nlohmann::json& readResult) {
    // Checked first because operator[] on a const JSON object requires the key to exist.
    if (!readResult.is_object() || !readResult.contains("data")) return false;
    const auto& data = readResult["data"];
    if (!data.is_object() || !data.contains("certificates")) return false;
    try {
        // The new list is complete before it is assigned, so a failed conversion keeps the old
        // one.
        caCertificates = data["certificates"].get<std::vector<CACert>>();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    return true;
}

// A running value of 0 counts as unset, so a key without a length never lowers the others' minimum.
void CardData::computeKeyLengths() {
    minKeyLength = 0;
    maxKeyLength = 0;
    for (const auto& key : keys) {
        minKeyLength = minKeyLength == 0 ? key.keyLength : std::min(minKeyLength, key.keyLength);
        maxKeyLength = maxKeyLength == 0 ? key.keyLength : std::max(maxKeyLength, key.keyLength);
    }
}
