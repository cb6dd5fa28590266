/*
 * Converts a signature order and its entries to and from JSON. The outer body's vector is
 * converted element by element through the SignSpec overloads, which the JSON library finds by
 * argument-dependent lookup, so both pairs must stay in this namespace.
 */
#include "Corvant/tavrel/SignRequestData.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const SignSpec& v) {
    j = json{{"algorithm", v.algorithm}, {"inputData", v.inputData}};
    writeIfSet(j, "keyID", v.keyID);
    writeIfSet(j, "certificateID", v.certificateID);
}

void from_json(const json& j, SignSpec& v) {
    tolerant(j, "keyID", v.keyID);
    tolerant(j, "certificateID", v.certificateID);
    required(j, "algorithm", v.algorithm);
    required(j, "inputData", v.inputData);
}

void to_json(json& j, const SignRequestData& v) {
    j = json{{"signatures", v.signatures}};
    writeIfSet(j, "description", v.description);
}

void from_json(const json& j, SignRequestData& v) {
    tolerant(j, "description", v.description);
    required(j, "signatures", v.signatures);
}

}  // namespace tavrel
