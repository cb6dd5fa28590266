#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeAccount.h"
#include "FaultRule.h"
#include "RecordedRequest.h"

namespace fake {

// What the fake answers to one request before any fault rule is applied.
struct FakeAnswer {
    int status;
    nlohmann::json body;
};

// The state of the fake signing service: accounts, tokens, transactions, sessions, fault rules and
// the request log, all under one mutex. Tests change it through this API while the server runs.
class FakeServiceModel {
public:
    FakeServiceModel();

    // --- set-up -----------------------------------------------------------------------------------
    void setCaCertificates(nlohmann::json caCerts);  // the whole {"revision","certificates"} body
    // Fills empty key identifiers, certificate ids and certificates. An account of the same id is
    // replaced but keeps its tokens, so a test can change a copy from account() and put it back.
    void addAccount(FakeAccount account);
    void setPollStates(const std::string& accountId, std::vector<int> states);
    void addOneTimeToken(const std::string& accountId, const std::string& token);  // "OTT <token>"
    void addSessionToken(const std::string& accountId, const std::string& token);  // "STT <token>"
    // The next poll of any transaction under the session that `sessionToken` opened reports
    // state 5 with errorCode 1 "session expired".
    void expireSession(const std::string& sessionToken);
    void addFault(FaultRule rule);
    void clearFaults();

    // --- inspection -------------------------------------------------------------------------------
    std::optional<FakeAccount> account(const std::string& id) const;
    // The "SID<id>" text of the open session of `sessionToken`, if any.
    std::optional<std::string> openSession(const std::string& sessionToken) const;
    std::vector<RecordedRequest> requests() const;
    // Requests of that method (empty: any) whose raw path matches the ECMAScript regex as a whole.
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& pathPattern) const;
    // Waits until at least `count` such requests were logged; false when `timeout` passed first.
    bool waitForRequests(const std::string& method, const std::string& pathPattern, std::size_t count,
                         std::chrono::milliseconds timeout) const;

    // --- serving ----------------------------------------------------------------------------------
    void record(RecordedRequest request);
    std::optional<FaultRule> faultFor(const std::string& method, const std::string& path);
    // Blocks until releaseStalls() is called; at once when it already was.
    void stallUntilReleased() const;
    // Ends every stall, and every later one at once: the fake is stopping.
    void releaseStalls();
    FakeAnswer answer(const std::string& method, const std::string& path, const std::string& authorization,
                      const std::string& body);

private:
    struct Transaction {
        bool sign = false;
        std::string accountId;
        std::vector<int> pollStates;
        std::size_t polls = 0;
        std::optional<std::string> sessionToken;
        nlohmann::json signatures;  // the requested signatures
        std::optional<nlohmann::json> results;
    };
    struct Session {
        std::string accountId;
        std::string openingTransaction;
        bool open = true;
        bool expired = false;
    };
    struct AccountEntry {
        FakeAccount account;
        std::set<std::string> oneTimeTokens;
        std::set<std::string> sessionTokens;
    };
    struct Fault {
        FaultRule rule;
        int seen = 0;
    };

    FakeAnswer createTransaction(AccountEntry& entry, bool sign, const std::string& authorization,
                                 const std::string& body);
    FakeAnswer poll(const std::string& id, Transaction& transaction);
    FakeAnswer removeTransaction(const std::string& id);
    nlohmann::json accountDataBody(const std::string& id, const FakeAccount& account) const;
    nlohmann::json signResults(Transaction& transaction);
    std::optional<std::string> validateSignRequest(const FakeAccount& account,
                                                   const nlohmann::json& request) const;
    std::vector<RecordedRequest> matching(const std::string& method, const std::string& pathPattern) const;

    mutable std::mutex mutex;
    mutable std::condition_variable logged;
    nlohmann::json serviceInfo;
    nlohmann::json caCertificates;
    std::map<std::string, AccountEntry> accounts;
    std::map<std::string, Transaction> transactions;
    std::map<std::string, Session> sessions;  // by session token
    std::vector<Fault> faults;
    std::vector<RecordedRequest> log;
    bool stallsReleased = false;
    mutable std::condition_variable released;
    int nextTransaction = 1;
    int nextKey = 1;
};

}  // namespace fake
