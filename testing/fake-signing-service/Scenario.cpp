/*
 * Turns scenario JSON into calls on the model, CA list first, then each account followed by its
 * tokens. Absent optional fields keep their defaults, but an account without an id throws, and
 * accounts added before it stay in the model.
 */
#include "Scenario.h"

namespace fake {

std::shared_ptr<const RsaKey> Scenario::keyOfSize(int bits) {
    // A new size inserts an empty pointer, which is filled at once; two 2048-bit entries thus
    // share one RsaKey. If generation throws, the slot stays empty and the next request tries
    // again.
    auto& key = keys[bits];
    if (!key) key = std::make_shared<const RsaKey>(bits);
    return key;
}

void Scenario::load(const nlohmann::json& scenario, FakeServiceModel& model) {
    if (scenario.contains("caCertificates")) model.setCaCertificates(scenario["caCertificates"]);
    for (const nlohmann::json& item : scenario.value("accounts", nlohmann::json::array())) {
        FakeAccount account;
        account.id = item.at("id").get<std::string>();
        account.label = item.value("label", account.label);
        account.changeCounter = item.value("changeCounter", account.changeCounter);
        account.caCertificatesRevision = item.value("caCertificatesRevision", account.caCertificatesRevision);
        account.supportedAlgorithms = item.value("supportedAlgorithms", account.supportedAlgorithms);
        account.pollStates = item.value("pollStates", account.pollStates);
        for (const nlohmann::json& k : item.value("keys", nlohmann::json::array())) {
            FakeKey key;
            key.keyID = k.value("keyID", "");
            key.certificateID = k.value("certificateID", "");
            key.certificate = k.value("certificate", "");
            // A key is generated only when the scenario supplies no certificate, with 2048 bits
            // unless stated.
            if (key.certificate.empty()) key.key = keyOfSize(k.value("bits", 2048));
            key.useCounter = k.value("useCounter", key.useCounter);
            key.useCountBelowLimit = k.value("useCountBelowLimit", false);
            account.keys.push_back(std::move(key));
        }
        // Copied rather than moved, since account.id is still needed for the tokens below.
        model.addAccount(account);
        for (const std::string& token : item.value("oneTimeTokens", std::vector<std::string>{}))
            model.addOneTimeToken(account.id, token);
        for (const std::string& token : item.value("sessionTokens", std::vector<std::string>{}))
            model.addSessionToken(account.id, token);
    }
}

}  // namespace fake
