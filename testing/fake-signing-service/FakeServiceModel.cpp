/*
 * Holds the whole state of the fake signing service in memory and answers its REST paths from it.
 * Tests set up accounts, tokens and faults and read the request log, while handler threads call
 * record, faultFor and answer; one mutex guards what they share. answer routes a path to
 * createTransaction, poll or removeTransaction, which run under the lock it already holds and must
 * not take it again. A transaction starts with a POST, moves through its scripted states as it is
 * polled, and signs at the first poll that reaches state 4.
 */
#include "FakeServiceModel.h"

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <regex>

#include "Base64.h"
#include "Certificate.h"

namespace fake {

namespace {

using nlohmann::json;

const char* const serviceRoot = "Quillora";

json error(const std::string& text) { return json{{"error", text}}; }

// The raw path split at '/' with every segment percent-decoded; the leading empty segment dropped.
std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    std::size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (true) {
        const std::size_t slash = path.find('/', start);
        std::string decoded;
        Poco::URI::decode(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start),
                          decoded);
        out.push_back(decoded);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return out;
}

std::string hexOf(const unsigned char* bytes, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0x0F];
    }
    return out;
}

// SHA-1 of the public key, the usual key identifier.
std::string keyIdentifier(const RsaKey& key) {
    unsigned char* der = nullptr;
    // Encodes the algorithm together with the key, so the hash covers both; SHA-1 gives 20 bytes,
    // hence 40 hex digits.
    const int length = i2d_PUBKEY(key.get(), &der);
    openSslCheck(length > 0, "i2d_PUBKEY");
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    const bool ok =
        EVP_Digest(der, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha1(), nullptr) == 1;
    // Freed before the check, so a failed digest does not leak the buffer.
    OPENSSL_free(der);
    openSslCheck(ok, "EVP_Digest");
    return hexOf(digest, digestLength);
}

}  // namespace

FakeServiceModel::FakeServiceModel()
    : serviceInfo{{"name", "fake"},
                  {"version", "1.0"},
                  {"caCertificatesRevision", 1},
                  {"caCertificatesPath", "/Quillora/tua/ca-certificates"},
                  {"maxHashCount", 16}},
      caCertificates{{"revision", 1}, {"certificates", json::array()}} {}

// Replaces just the served certificate list; the revision numbers in serviceInfo and in the
// accounts stay as they were.
void FakeServiceModel::setCaCertificates(json caCerts) {
    const std::lock_guard<std::mutex> lock(mutex);
    caCertificates = std::move(caCerts);
}

void FakeServiceModel::addAccount(FakeAccount account) {
    int first;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Reserves a run of numbers under the lock so that parallel calls cannot share one. With
        // nextKey at 5 and three keys, this account gets 5, 6 and 7, and the next one starts at 8.
        first = nextKey;
        nextKey += static_cast<int>(account.keys.size());
    }
    // Certificates are made outside the lock; RSA work is slow.
    for (std::size_t i = 0; i < account.keys.size(); ++i) {
        FakeKey& key = account.keys[i];
        const std::string number = std::to_string(first + static_cast<int>(i));
        const std::string holder = "Test Holder " + number;
        // Without a signing key there is nothing to hash, so the ID is the hex of the number's
        // digits: "12" gives "3132". Such a key gets no certificate made below either, and keeps
        // the one the test supplied.
        if (key.keyID.empty())
            key.keyID = key.key ? keyIdentifier(*key.key)
                                : hexOf(reinterpret_cast<const unsigned char*>(number.data()), number.size());
        if (key.certificateID.empty()) key.certificateID = "cert-" + number;
        if (key.certificate.empty() && key.key)
            key.certificate = Certificate::issue(*key.key, holder, {}).derBase64();
        if (key.label.empty()) key.label = holder;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    const std::string id = account.id;
    // Adding an id again replaces the account but keeps the tokens already stored in its entry.
    accounts[id].account = std::move(account);
}

// A transaction copies the states when it is created, so a change here affects later transactions
// and not those already running. An unknown account makes at() throw std::out_of_range.
void FakeServiceModel::setPollStates(const std::string& accountId, std::vector<int> states) {
    const std::lock_guard<std::mutex> lock(mutex);
    accounts.at(accountId).account.pollStates = std::move(states);
}

void FakeServiceModel::addOneTimeToken(const std::string& accountId, const std::string& token) {
    const std::lock_guard<std::mutex> lock(mutex);
    accounts.at(accountId).oneTimeTokens.insert(token);
}

// Unlike a one-time token, a session token is not used up when a transaction is created with it.
void FakeServiceModel::addSessionToken(const std::string& accountId, const std::string& token) {
    const std::lock_guard<std::mutex> lock(mutex);
    accounts.at(accountId).sessionTokens.insert(token);
}

// Expiry shows when a transaction of the session is polled; creating one still succeeds while the
// session is open. A token that has not opened a session is ignored.
void FakeServiceModel::expireSession(const std::string& sessionToken) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = sessions.find(sessionToken);
    if (found != sessions.end()) found->second.expired = true;
}

// Order matters: when several rules fit a request, faultFor picks the one added first.
void FakeServiceModel::addFault(FaultRule rule) {
    const std::lock_guard<std::mutex> lock(mutex);
    faults.push_back(Fault{std::move(rule)});
}

void FakeServiceModel::clearFaults() {
    const std::lock_guard<std::mutex> lock(mutex);
    faults.clear();
}

// Returns a copy made under the lock, so the caller can read it while handlers go on changing
// counters.
std::optional<FakeAccount> FakeServiceModel::account(const std::string& id) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = accounts.find(id);
    if (found == accounts.end()) return std::nullopt;
    return found->second.account;
}

std::optional<std::string> FakeServiceModel::openSession(const std::string& sessionToken) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto found = sessions.find(sessionToken);
    if (found == sessions.end() || !found->second.open) return std::nullopt;
    // This is the exact Authorization value that createTransaction accepts for the session, such
    // as "SIDst-3".
    return "SID" + found->second.openingTransaction;
}

std::vector<RecordedRequest> FakeServiceModel::requests() const {
    const std::lock_guard<std::mutex> lock(mutex);
    return log;
}

// The caller must hold the mutex. The pattern has to match the whole path, still percent-encoded,
// so "/Quillora" does not find "/Quillora/tua"; an empty method matches any.
std::vector<RecordedRequest> FakeServiceModel::matching(const std::string& method,
                                                        const std::string& pathPattern) const {
    const std::regex pattern(pathPattern);
    std::vector<RecordedRequest> out;
    for (const RecordedRequest& request : log)
        if ((method.empty() || request.method == method) && std::regex_match(request.path, pattern))
            out.push_back(request);
    return out;
}

std::vector<RecordedRequest> FakeServiceModel::requests(const std::string& method,
                                                        const std::string& pathPattern) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return matching(method, pathPattern);
}

bool FakeServiceModel::waitForRequests(const std::string& method, const std::string& pathPattern,
                                       std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex);
    // The count covers the log from its start, so requests recorded before this call count too.
    // The wait gives up the mutex while it sleeps, which lets record add entries, and returns
    // false if the count is still too low at the timeout.
    return logged.wait_for(lock, timeout, [&] { return matching(method, pathPattern).size() >= count; });
}

void FakeServiceModel::record(RecordedRequest request) {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        log.push_back(std::move(request));
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    logged.notify_all();
}

std::optional<FaultRule> FakeServiceModel::faultFor(const std::string& method, const std::string& path) {
    const std::lock_guard<std::mutex> lock(mutex);
    std::optional<FaultRule> chosen;
    for (Fault& fault : faults) {
        if (!fault.rule.method.empty() && fault.rule.method != method) continue;
        if (!std::regex_match(path, std::regex(fault.rule.pathPattern))) continue;
        // Counts each request that fits the rule, even when an earlier rule was already chosen. A
        // rule with occurrence 2 therefore applies to the second fitting request or, if another
        // rule wins that one, not at all; occurrence 0 fits every time.
        ++fault.seen;
        if (!chosen && (fault.rule.occurrence == 0 || fault.rule.occurrence == fault.seen))
            chosen = fault.rule;
    }
    return chosen;
}

void FakeServiceModel::stallUntilReleased() const {
    std::unique_lock<std::mutex> lock(mutex);
    // Waiting gives up the mutex, so other requests are served meanwhile. The flag stays set after
    // releaseStalls, so a later stall returns at once.
    released.wait(lock, [this] { return stallsReleased; });
}

void FakeServiceModel::releaseStalls() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stallsReleased = true;
    }
    released.notify_all();
}

FakeAnswer FakeServiceModel::answer(const std::string& method, const std::string& path,
                                    const std::string& authorization, const std::string& body) {
    // Held for the whole answer, signing included, so requests change the state one at a time.
    const std::lock_guard<std::mutex> lock(mutex);
    const std::vector<std::string> parts = segments(path);
    if (parts.empty() || parts[0] != serviceRoot) return {404, error("unknown path")};
    const std::size_t n = parts.size();
    // Accepts the root both as "/Quillora" and as "/Quillora/", whose second segment is empty.
    if (n == 1 || (n == 2 && parts[1].empty())) {
        if (method == "GET") return {200, serviceInfo};
        return {405, error("method not allowed")};
    }
    if (n == 3 && parts[1] == "tua" && parts[2] == "ca-certificates" && method == "GET")
        return {200, caCertificates};
    if (n < 4 || parts[1] != "accounts") return {404, error("unknown path")};

    const auto entry = accounts.find(parts[2]);
    if (entry == accounts.end()) return {404, error("unknown account")};
    const std::string& kind = parts[3];
    if (n == 4 && kind == "account-status" && method == "GET") {
        json belowLimit = json::array();
        for (const FakeKey& key : entry->second.account.keys)
            if (key.useCountBelowLimit) belowLimit.push_back(key.keyID);
        return {200,
                {{"changeCounter", entry->second.account.changeCounter},
                 {"caCertificatesRevision", entry->second.account.caCertificatesRevision},
                 {"useCountBelowLimit", belowLimit}}};
    }
    const bool sign = kind == "sign-transactions";
    if (!sign && kind != "account-data-transactions") return {404, error("unknown path")};
    if (n == 4) {
        if (method == "POST") return createTransaction(entry->second, sign, authorization, body);
        return {405, error("method not allowed")};
    }
    if (n != 5) return {404, error("unknown path")};
    const auto transaction = transactions.find(parts[4]);
    // The id alone is not enough: a transaction asked for under another account or under the other
    // kind of path is reported as unknown.
    if (transaction == transactions.end() || transaction->second.sign != sign ||
        transaction->second.accountId != parts[2])
        return {404, error("unknown transaction")};
    if (method == "GET") return poll(parts[4], transaction->second);
    if (method == "DELETE") return removeTransaction(parts[4]);
    return {405, error("method not allowed")};
}

FakeAnswer FakeServiceModel::createTransaction(AccountEntry& entry, bool sign,
                                               const std::string& authorization, const std::string& body) {
    std::optional<std::string> oneTimeToken;
    std::optional<std::string> newSessionToken;
    std::optional<std::string> underSession;
    // The scheme and its space take four characters, so the token starts at position 4. Account
    // data can be requested with a one-time token only; the two session forms require a sign
    // transaction.
    if (boost::algorithm::starts_with(authorization, "OTT ") &&
        entry.oneTimeTokens.count(authorization.substr(4))) {
        oneTimeToken = authorization.substr(4);
    } else if (sign && boost::algorithm::starts_with(authorization, "STT ") &&
               entry.sessionTokens.count(authorization.substr(4))) {
        newSessionToken = authorization.substr(4);
    } else if (sign && boost::algorithm::starts_with(authorization, "SID")) {
        for (const auto& [token, session] : sessions)
            if (session.open && session.accountId == entry.account.id &&
                "SID" + session.openingTransaction == authorization)
                underSession = token;
    }
    if (!oneTimeToken && !newSessionToken && !underSession) return {401, error("not authorised")};

    json request;
    if (sign) {
        try {
            request = json::parse(body);
        } catch (const json::exception&) {
            return {400, error("body is not JSON")};
        }
        // Validation comes before the one-time token is erased and before anything is stored, so a
        // rejected request can be sent again with the same token.
        if (const auto problem = validateSignRequest(entry.account, request)) return {400, error(*problem)};
    }
    if (oneTimeToken) entry.oneTimeTokens.erase(*oneTimeToken);

    // Both kinds share one counter, so "st-7" may be followed by "adt-8".
    const std::string id = (sign ? "st-" : "adt-") + std::to_string(nextTransaction++);
    Transaction transaction;
    transaction.sign = sign;
    transaction.accountId = entry.account.id;
    transaction.pollStates = entry.account.pollStates;
    if (sign) transaction.signatures = request.at("signatures");
    if (newSessionToken) {
        // The session takes its identity from the transaction that opens it. Using the same token
        // again replaces the earlier session, and older transactions that refer to the token then
        // follow the new one.
        sessions[*newSessionToken] = Session{entry.account.id, id};
        transaction.sessionToken = newSessionToken;
    }
    if (underSession) transaction.sessionToken = underSession;
    transactions.emplace(id, std::move(transaction));
    return {201, {{"id", id}}};
}

// Returns the first problem found, or nothing when the request is valid. signResults relies on
// these checks when it looks up keys and decodes input. The account's supportedAlgorithms list is
// not consulted here.
std::optional<std::string> FakeServiceModel::validateSignRequest(const FakeAccount& account,
                                                                 const json& request) const {
    if (!request.is_object() || !request.contains("signatures") || !request["signatures"].is_array() ||
        request["signatures"].empty())
        return "no signatures";
    for (const json& entry : request["signatures"]) {
        if (!entry.is_object() || !entry.contains("keyID") || !entry["keyID"].is_string()) return "no keyID";
        const std::string keyID = entry["keyID"];
        if (std::none_of(account.keys.begin(), account.keys.end(),
                         [&](const FakeKey& k) { return k.keyID == keyID; }))
            return "unknown keyID";
        if (!entry.contains("algorithm") || !entry["algorithm"].is_number_integer()) return "no algorithm";
        const std::size_t hashLength = RsaKey::hashLength(entry["algorithm"].get<int>());
        if (hashLength == 0) return "unsupported algorithm";
        if (!entry.contains("inputData") || !entry["inputData"].is_string()) return "no inputData";
        try {
            // The input must be a finished hash of exactly the algorithm's length, so for a
            // 32-byte hash 31 or 33 decoded bytes are refused.
            if (base64Decode(entry["inputData"].get<std::string>()).size() != hashLength)
                return "inputData does not match the algorithm";
        } catch (const Poco::Exception&) {
            return "inputData is not Base64";
        }
    }
    return std::nullopt;
}

FakeAnswer FakeServiceModel::poll(const std::string& id, Transaction& transaction) {
    // Comes before the script and leaves the poll count alone. The lookup finds its entry because
    // removing a transaction closes a session without erasing it.
    if (transaction.sessionToken && sessions.at(*transaction.sessionToken).expired)
        return {200, {{"id", id}, {"state", 5}, {"errorCode", 1}, {"errorDescription", "session expired"}}};
    const std::vector<int>& script = transaction.pollStates;
    // With states 1, 1, 4 the polls report 1, 1, 4, 4 and so on; an empty script is done at once.
    const int state = script.empty() ? 4 : script[std::min(transaction.polls, script.size() - 1)];
    ++transaction.polls;
    if (state != 4) return {200, {{"id", id}, {"state", state}}};
    // Account data is built anew at each finished poll, so it shows the counters as they are now,
    // not as they were at creation.
    const FakeAccount& account = accounts.at(transaction.accountId).account;
    if (!transaction.sign) return {200, accountDataBody(id, account)};
    return {200,
            {{"id", id},
             {"state", 4},
             {"description", "signed by the fake"},
             {"signatures", signResults(transaction)}}};
}

json FakeServiceModel::accountDataBody(const std::string& id, const FakeAccount& account) const {
    json certificates = json::array();
    for (const FakeKey& key : account.keys)
        certificates.push_back({{"id", key.certificateID},
                                {"label", key.label},
                                {"useCounter", key.useCounter},
                                {"value", key.certificate},
                                {"certificateType", 1},
                                {"keyID", key.keyID},
                                {"useCountBelowLimit", key.useCountBelowLimit}});
    return {{"id", id},
            {"state", 4},
            {"description", "account data"},
            {"creationTime", account.creationTime},
            {"lastModificationTime", account.lastModificationTime},
            {"caCertificatesRevision", account.caCertificatesRevision},
            {"label", account.label},
            {"accountID", account.id},
            {"supportedAlgorithms", account.supportedAlgorithms},
            {"changeCounter", account.changeCounter},
            {"certificates", certificates}};
}

// Signs once, at the first poll that finds the transaction done; later polls repeat the results.
json FakeServiceModel::signResults(Transaction& transaction) {
    // Without the stored results, a repeated poll would sign again and lower the use counters a
    // second time.
    if (transaction.results) return *transaction.results;
    json results = json::array();
    FakeAccount& account = accounts.at(transaction.accountId).account;
    int position = 1;
    for (const json& entry : transaction.signatures) {
        // Dereferenced without a check for the end, because createTransaction accepted only key
        // IDs found in the account.
        FakeKey& key = *std::find_if(account.keys.begin(), account.keys.end(),
                                     [&](const FakeKey& k) { return k.keyID == entry["keyID"]; });
        json result{{"id", std::to_string(position++)},
                    {"keyID", key.keyID},
                    {"certificateID", key.certificateID},
                    {"algorithm", entry["algorithm"]},
                    {"inputData", entry["inputData"]}};
        // A key that cannot sign spoils just its own entry, and the transaction still reports
        // state 4. With a counter of 1 and two entries for the same key, the first is signed and
        // the second gets error 10.
        if (key.useCounter == 0 || !key.key) {
            result["errorCode"] = 10;
            result["errorDescription"] = key.key ? "use counter exhausted" : "key cannot sign";
        } else {
            const std::string hash = base64Decode(entry["inputData"].get<std::string>());
            const auto signature = key.key->sign(entry["algorithm"].get<int>(),
                                                 std::vector<unsigned char>(hash.begin(), hash.end()));
            // Lowered after signing, so an exception from sign costs no use.
            --key.useCounter;
            result["useCounter"] = key.useCounter;
            result["value"] = base64Encode(std::string(signature.begin(), signature.end()));
        }
        results.push_back(result);
    }
    transaction.results = results;
    return results;
}

FakeAnswer FakeServiceModel::removeTransaction(const std::string& id) {
    // Deleting the transaction that opened a session closes it, and its SID value is then refused
    // for new transactions. Deleting another transaction of the session leaves it open.
    for (auto& [token, session] : sessions)
        if (session.openingTransaction == id) session.open = false;
    transactions.erase(id);
    return {200, json::object()};
}

}  // namespace fake
