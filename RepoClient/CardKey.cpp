/*
 * Converts one entry of a card's key list. Missing members, wrong types and integers out of range
 * raise, while hex or Base64 text that does not decode leaves its byte member empty.
 */
#include "RepoClient/CardKey.h"

#include "RepoClient/ByteCodec.h"
#include "RepoClient/JsonInteger.h"

void from_json(const nlohmann::json& object, CardKey& key) {
    key.keyId = object.at("keyId").get<std::string>();
    // fromHex refuses an odd digit count, so a zero goes in front: "ABC" is decoded as "0ABC",
    // giving 0A BC. The text in keyId stays as received.
    key.keyIdBytes = ByteCodec::fromHex(key.keyId.size() % 2 == 0 ? key.keyId : "0" + key.keyId);
    key.label = object.at("label").get<std::string>();
    key.certificateId = object.at("certificateId").get<std::string>();
    key.keyAlg = object.at("keyAlg").get<std::string>();
    key.keyLength = integerOf<std::int32_t>(object.at("lenght"));
    key.serialNumber = object.at("serialNumber").get<std::string>();
    key.useCounter = integerOf<std::int64_t>(object.at("useCounter"));
    key.publicModulus = ByteCodec::fromBase64(object.at("publicModulus").get<std::string>());
    key.publicExponent = ByteCodec::fromBase64(object.at("publicExponent").get<std::string>());
    key.certificate = ByteCodec::fromBase64(object.at("certificate").get<std::string>());
}
