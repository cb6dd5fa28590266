/*
 * Builds a JSON object with the members "code" and "description".
 */
#include "Corvant/connector/transactionError.h"

nlohmann::json transactionError(std::int32_t code, const std::string& description) {
    return {{"code", code}, {"description", description}};
}
