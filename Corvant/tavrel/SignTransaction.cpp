/*
 * Maps a newly created transaction to and from a JSON object through its id.
 */
#include "Corvant/tavrel/SignTransaction.h"

#include "Corvant/tavrel/JsonMembers.h"

namespace tavrel {

using nlohmann::json;

void to_json(json& j, const SignTransaction& v) { j = json{{"id", v.id}}; }

void from_json(const json& j, SignTransaction& v) { required(j, "id", v.id); }

}  // namespace tavrel
