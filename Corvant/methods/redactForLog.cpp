/*
 * Overwrites tokens in its own by-value parameter, so a caller's copied argument keeps them; an
 * "authorization" member is replaced whole, even when it is an object or array.
 */
#include "Corvant/methods/redactForLog.h"

namespace {

void redact(jsonrpc::Json& value) {
    if (value.is_object()) {
        for (auto& [key, member] : value.items()) {
            if (key == "authorization")
                member = "***";
            else
                redact(member);
        }
    } else if (value.is_array()) {
        for (jsonrpc::Json& element : value) redact(element);
    }
}

}  // namespace

jsonrpc::Json redactForLog(jsonrpc::Json value) {
    redact(value);
    return value;
}
