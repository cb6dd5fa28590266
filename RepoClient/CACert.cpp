/*
 * Converts one JSON certificate entry; a value that is not Base64 leaves empty bytes without
 * raising.
 */
#include "RepoClient/CACert.h"

#include "RepoClient/ByteCodec.h"

void from_json(const nlohmann::json& object, CACert& certificate) {
    certificate.id = object.at("id").get<std::string>();
    certificate.label = object.at("label").get<std::string>();
    certificate.value = ByteCodec::fromBase64(object.at("value").get<std::string>());
}
