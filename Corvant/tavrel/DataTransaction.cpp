/*
 * Converts the transaction id alone; other keys are ignored, a missing id throws.
 */
#include "Corvant/tavrel/DataTransaction.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const DataTransaction& v) { j = json{{"id", v.id}}; }

void from_json(const json& j, DataTransaction& v) { required(j, "id", v.id); }

}  // namespace tavrel
