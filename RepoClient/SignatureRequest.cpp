/*
 * Places a signature request by searching for a free timestamped path under the card and creating
 * the node there. The process-wide mutex is held from the first probe to the reply to "create", so
 * two clients of this process cannot settle on the same free path.
 */
#include "RepoClient/SignatureRequest.h"

#include "RepoClient/RepoClient.h"

using nlohmann::json;

std::mutex SignatureRequest::_m;

namespace {

// A refused request (null result) or a result carrying an "error" member.
bool isRefusal(const json& result) {
    return result.is_null() || (result.is_object() && result.contains("error"));
}

}  // namespace

SignatureRequest::SignatureRequest(RepoClient& client) : _client(client) {}

bool SignatureRequest::probe(const std::string& path, bool& free) {
    json result;
    if (!_client.send_request(RepoClient::get_id(), "read", {{"subject", path}}, result)) return false;
    // A refusal or a result of 0, as number or text, counts as a free path. A failed exchange has
    // already returned false, so create gives up then instead of taking the path as free.
    free = isRefusal(result) || result == 0 || result == "0";
    return true;
}

bool SignatureRequest::create(const CardData& card, const std::string& keyId,
                              tavrel::CryptoMechanism algorithm, const std::string& description,
                              const std::vector<std::uint8_t>& input, std::string& requestPath) {
    const std::lock_guard<std::mutex> lock(_m);
    for (bool free = false; !free;) {
        // A taken path is retried with the next timestamp, without pause or limit, so a source
        // given to setTimestampSource has to move on between calls.
        requestPath = card.path + "/signatures/" + _client.nextTimestamp();
        if (!probe(requestPath, free)) return false;
    }
    const std::string processName = RepoClient::get_calling_process_name_A();
    const json params = {{"subject", requestPath},
                         {"data",
                          {{"state", "new"},
                           {"keyId", keyId},
                           {"inputData", RepoClient::toBase64(input)},
                           {"algorithm", static_cast<std::int32_t>(algorithm)},
                           {"description", description},
                           {"processName", processName},
                           {"processExeName", RepoClient::get_calling_process_exe_name_A()},
                           {"processId", RepoClient::get_calling_process_pid()}}}};
    json result;
    // Both tests are needed: send_request is true for an error reply too, which leaves the result
    // null.
    return _client.send_request(RepoClient::get_id(), "create", params, result) && !isRefusal(result);
}
