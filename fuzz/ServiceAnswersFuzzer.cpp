// Arbitrary bytes as the answer body of every request to the remote signing service, read into its
// message type as the transport does. Reading fails only with the JSON library's errors, which the
// transport turns into a JSON error; what was read must write out again for the log.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "Corvant/tavrel/AuthDataTransaction.h"
#include "Corvant/tavrel/AuthSignTransaction.h"
#include "Corvant/tavrel/DeleteTransaction.h"
#include "Corvant/tavrel/GetAccountData.h"
#include "Corvant/tavrel/GetAccountStatus.h"
#include "Corvant/tavrel/GetCACerts.h"
#include "Corvant/tavrel/GetServiceInfo.h"
#include "Corvant/tavrel/GetSignatures.h"
#include "Corvant/tavrel/TavrelTypes.h"

namespace {

template <typename Response, typename Request>
void readAnswer(Request request, const std::string& body) {
    std::ostringstream answerBody;
    answerBody << body;
    Response response;
    try {
        request.process(response, answerBody);
        const nlohmann::json read = response;
        read.dump();
    } catch (const nlohmann::detail::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavrel;
    const std::string body(reinterpret_cast<const char*>(data), size);
    readAnswer<QuilloraInfo>(GetServiceInfo(), body);
    readAnswer<CACertsData>(GetCACerts(), body);
    readAnswer<AccountStatus>(GetAccountStatus("account"), body);
    readAnswer<DataTransaction>(AuthDataTransaction("account", "token"), body);
    readAnswer<AccountData>(GetAccountData("account", "transaction"), body);
    readAnswer<SignTransaction>(AuthSignTransaction("account", "OTT token", "{}"), body);
    readAnswer<SignsData>(GetSignatures("account", "transaction"), body);
    readAnswer<TransactionInfo>(DeleteTransaction("account", TransactionKind::Sign, "transaction"), body);
    return 0;
}
