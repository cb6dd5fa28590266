#include "RepoClient/CardData.h"

#include <algorithm>

#include "RepoClient/ByteCodec.h"

bool CardData::assign(const nlohmann::json& readResult) {
    try {
        const auto& data = readResult.at("data");
        label = data.at("label").get<std::string>();
        supportedAlgorithms = data.at("supportedAlgorithms").get<std::vector<tavrel::CryptoMechanism>>();
        accountId = data.at("accountData").at("accountId").get<std::string>();
        caCertificatesRevision = data.at("caCertificatesRevision").get<std::int64_t>();
        changeCounter = data.at("changeCounter").get<std::int64_t>();
        serialNumber = data.at("serialNumber").get<std::string>();
        serialNumberBytes = ByteCodec::fromHex(serialNumber);
        serverChangeCounter = data.at("serverChangeCounter").get<std::int64_t>();
        provider = data.at("provider").get<std::string>();
        keys = data.at("keys").get<std::vector<CardKey>>();
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    computeKeyLengths();
    return true;
}

bool CardData::assignCACert(const nlohmann::json& readResult) {
    if (!readResult.is_object() || !readResult.contains("data")) return false;
    const auto& data = readResult["data"];
    if (!data.is_object() || !data.contains("certificates")) return false;
    try {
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
