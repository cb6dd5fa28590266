/*
 * Converts one CA certificate to and from JSON with no optional members, so any missing or
 * unconvertible one throws and fails the enclosing list.
 */
#include "Corvant/tavrel/CertInfo.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const CertInfo& v) {
    j = json{{"id", v.id}, {"label", v.label}, {"certificateType", v.certificateType}, {"value", v.value}};
}

void from_json(const json& j, CertInfo& v) {
    required(j, "id", v.id);
    required(j, "label", v.label);
    required(j, "certificateType", v.certificateType);
    required(j, "value", v.value);
}

}  // namespace tavrel
