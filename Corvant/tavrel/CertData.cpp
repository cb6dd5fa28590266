/*
 * Converts one account key and its certificate to and from JSON, keeping mandatory and optional
 * members apart. Empty optional members are left out on writing rather than written as null.
 */
#include "Corvant/tavrel/CertData.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const CertData& v) {
    j = json{{"id", v.id},
             {"label", v.label},
             {"useCounter", v.useCounter},
             {"value", v.value},
             {"certificateType", v.certificateType}};
    writeIfSet(j, "keyID", v.keyID);
    writeIfSet(j, "supportedAlgorithms", v.supportedAlgorithms);
    writeIfSet(j, "useCountBelowLimit", v.useCountBelowLimit);
}

void from_json(const json& j, CertData& v) {
    required(j, "id", v.id);
    required(j, "label", v.label);
    required(j, "useCounter", v.useCounter);
    required(j, "value", v.value);
    required(j, "certificateType", v.certificateType);
    tolerant(j, "keyID", v.keyID);
    tolerant(j, "supportedAlgorithms", v.supportedAlgorithms);
    // Must be a JSON boolean: a number such as 1 leaves the member empty.
    tolerant(j, "useCountBelowLimit", v.useCountBelowLimit);
}

}  // namespace tavrel
