/*
 * Checks the paths in a sign transaction once, at construction, and keeps those that pass. A
 * refused entry clears the flag behind complete() without dropping the others, so the caller can
 * still report the failure to the valid requests. Only when complete() is true does path i belong
 * to entry i.
 */
#include "Corvant/connector/SignReferences.h"

#include <boost/algorithm/string/predicate.hpp>
#include <regex>

namespace {

const std::regex cardNode("/cards/[^/]+");
const std::regex requestNumber("[0-9]+");

// For card "/cards/a", "/cards/a/signatures/12" passes while "/cards/a/signatures/12/x" does not:
// the whole remainder must be digits.
bool isRequestOf(const std::string& card, const std::string& path) {
    const std::string prefix = card + "/signatures/";
    return boost::algorithm::starts_with(path, prefix) &&
           std::regex_match(path.substr(prefix.size()), requestNumber);
}

}  // namespace

SignReferences::SignReferences(const nlohmann::json& transaction) {
    // value() raises on anything but an object, so other JSON is read as null and refused below.
    const nlohmann::json card =
        transaction.is_object() ? transaction.value("card", nlohmann::json()) : nullptr;
    const nlohmann::json entries =
        transaction.is_object() ? transaction.value("signatures", nlohmann::json()) : nullptr;
    if (!card.is_string() || !std::regex_match(card.get<std::string>(), cardNode) || !entries.is_array() ||
        entries.empty()) {
        allPassed = false;
        return;
    }
    for (const nlohmann::json& entry : entries) {
        const nlohmann::json reference =
            entry.is_object() ? entry.value("reference", nlohmann::json()) : nullptr;
        if (reference.is_string() && isRequestOf(card.get<std::string>(), reference.get<std::string>()))
            passed.push_back(reference.get<std::string>());
        else
            allPassed = false;
    }
}
