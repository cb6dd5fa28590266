#pragma once

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "FakeServiceModel.h"
#include "RsaKey.h"

namespace fake {

// Loads accounts, tokens and the CA list from JSON into a model:
// {"caCertificates":{"revision":1,"certificates":[{"id","label","certificateType","value"}]},
//  "accounts":[{"id","label","changeCounter","caCertificatesRevision","supportedAlgorithms","pollStates",
//   "oneTimeTokens":[...],"sessionTokens":[...],
//   "keys":[{"keyID","certificateID","bits":2048|3072,"useCounter","useCountBelowLimit","certificate"}]}]}
// Keys of the same size are generated once and shared.
class Scenario {
public:
    void load(const nlohmann::json& scenario, FakeServiceModel& model);

private:
    std::shared_ptr<const RsaKey> keyOfSize(int bits);

    std::map<int, std::shared_ptr<const RsaKey>> keys;
};

}  // namespace fake
