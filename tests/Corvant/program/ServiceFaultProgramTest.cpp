/*
 * Puts a running server through several failures of its signing service and checks what each one
 * leaves in the transaction. The fixture sets up a fake service with two accounts, a server
 * pointed at it and a companion client. runTransaction creates a transaction and waits for its
 * final data; the test installs one fault rule before each faulty run and compares the error
 * afterwards. All runs share one server, so a fault that left it damaged would show in a later run
 * or in the closing runs without faults.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>

#include "Corvant/tavrel/AnswerTooLargeException.h"
#include "FakeSigningService.h"
#include "RepoClient/RepoClient.h"
#include "RsaKey.h"
#include "companion/Companion.h"
#include "testing/fake-signing-service/parseErrorOf.h"
#include "testing/signingroad/SignatureRoad.h"

namespace programtest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Every session to the service gives up after this long, in place of 110 s.
constexpr auto serviceTimeout = 3s;
// For hang detection only.
constexpr auto hangBound = 60s;

// The card "/cards/c1" is enrolled with the account "acc1", whose key signs; "/cards/d1" waits
// for the data of the account "acc2".
const std::string signAccount = "acc1";
const std::string dataAccount = "acc2";
const std::string keyId = "a1b2c3";
const std::string signCard = "/cards/c1";
const std::string dataCard = "/cards/d1";

// Whether a request was answered with a result.
bool answered(const std::optional<json>& reply) { return reply && !reply->is_null(); }

// How the fake misbehaves, and what the transaction's error then says.
struct Fault {
    const char* name;
    fake::FaultRule rule;  // without method and path
    std::string description;
};

// None of these builders sets a method or a path; the test fills them in on its own copy, so one
// fault serves both kinds.
fake::FaultRule dropped() {
    fake::FaultRule rule;
    rule.drop = true;
    return rule;
}

// Either part may be absent: the case of status 500 gives no body, and the malformed JSON gives no
// status.
fake::FaultRule answeredWith(std::optional<int> status, std::optional<std::string> body) {
    fake::FaultRule rule;
    rule.status = status;
    rule.body = std::move(body);
    return rule;
}

fake::FaultRule stalled() {
    fake::FaultRule rule;
    rule.stall = true;
    return rule;
}

// One byte past the limit, so the body is over the cap by the least possible amount.
fake::FaultRule oversized() {
    fake::FaultRule rule;
    rule.bodyBytes = tavrel::AnswerTooLargeException::limit + 1;
    return rule;
}

// Where a fault strikes: the poll of an account-data transaction, or the creation of a sign
// transaction.
struct Kind {
    const char* name;
    // Chooses the branch in runTransaction; method and pathPattern must match a request which that
    // branch makes the server send.
    bool sign;
    std::string method;
    std::string pathPattern;
};

class ServiceFaults : public ::testing::Test {
protected:
    void SetUp() override {
        // Static, so the 2048-bit key is generated once per process and both accounts share it.
        static const auto key = std::make_shared<fake::RsaKey>(2048);
        for (const std::string& id : {signAccount, dataAccount}) {
            fake::FakeAccount account;
            account.id = id;
            account.keys = {fake::FakeKey{id == signAccount ? keyId : "", key}};
            fake.model().addAccount(account);
        }
        fake.model().addOneTimeToken(signAccount, "enrol-token");
        ASSERT_TRUE(road.started()) << road.report();
        ASSERT_TRUE(road.enroll("c1", "/providers/Tavrel", signAccount, "enrol-token")) << road.report();
        companion = std::make_unique<Companion>();
        // This card is written directly as out of sync, not enrolled, so its account data is still
        // to be fetched when a data transaction starts.
        ASSERT_TRUE(answered(companion->create(dataCard, {{"accountData", {{"accountId", dataAccount}}},
                                                          {"provider", "/providers/Tavrel"},
                                                          {"syncStatus", "out_of_sync"}})));
    }

    // Creates a transaction of that kind and waits until it is neither "new" nor "processing";
    // its final data, or null when it never got there.
    json runTransaction(const Kind& kind) {
        // The stamp goes into the token and the paths, which keeps successive runs on the same two
        // cards apart.
        const std::string stamp = RepoClient::get_timestamp();
        const std::string token = "tok-" + stamp;
        json transaction = {{"state", "new"}};
        std::string path;
        if (kind.sign) {
            fake.model().addOneTimeToken(signAccount, token);
            // The signature request has to exist before the transaction that refers to it. Its
            // input is 44 Base64 characters, 11 groups of four that give 33 bytes less one for the
            // padding, so 32.
            const std::string request = signCard + "/signatures/" + stamp;
            // The Base64 of a SHA-256 hash of zeros.
            EXPECT_TRUE(answered(companion->create(request, {{"algorithm", 64},
                                                             {"description", "fault"},
                                                             {"inputData", std::string(43, 'A') + "="},
                                                             {"keyId", keyId},
                                                             {"state", "new"}})));
            transaction.update({{"authorization", "OTT " + token},
                                {"card", signCard},
                                {"description", "fault"},
                                {"signatures", json::array({{{"reference", request}}})}});
            path = signCard + "/sign_transactions/" + stamp;
        } else {
            fake.model().addOneTimeToken(dataAccount, token);
            // The token goes in bare here, while the sign branch puts "OTT " before it.
            transaction.update({{"authorization", token}, {"card", dataCard}});
            path = dataCard + "/data_transactions/" + stamp;
        }
        if (!answered(companion->create(path, transaction))) return nullptr;
        // Data without a state counts as ended too, because the null default differs from both
        // strings; the caller's check of the state then fails instead of the wait running out.
        const auto ended = companion->waitFor(
            std::regex(path), "update",
            [](const json& data) {
                const json state = data.value("state", json());
                return state != "new" && state != "processing";
            },
            hangBound);
        return ended.value_or(json());
    }

    // The fake comes first because the road's initializer asks it for its port. Members are
    // destroyed in reverse order, so the service outlives the server that calls it.
    fake::FakeSigningService fake;
    // The last entry becomes "test.serviceTimeout = 3000", as the 3 s are converted to
    // milliseconds.
    testsupport::SignatureRoad road{
        {"http://127.0.0.1:" + std::to_string(fake.port()) + "/",
         20ms,
         10ms,
         "information",
         {"test.serviceTimeout = " + std::to_string(std::chrono::milliseconds(serviceTimeout).count())}}};
    std::unique_ptr<Companion> companion;
};

TEST_F(ServiceFaults, EachEndsItsTransactionInErrorAndTheServerGoesOn) {
    const Fault faults[] = {
        {"connection dropped", dropped(),
         "[1] NetException Nie otrzymano \xEF\xBF\xBD"
         "adnego komunikatu"},
        {"status 500", answeredWith(500, {}), "[1] [500] Internal Server Error"},
        {"malformed JSON", answeredWith({}, R"({"id":)"), "[3] " + fake::parseErrorOf(R"({"id":)")},
        {"no answer within the time-out", stalled(), "[2] TimeoutException Timeout"},
        {"body over the cap", oversized(), "[1] Answer body too large"},
    };
    const Kind kinds[] = {
        {"account-data poll", false, "GET", "/Quillora/accounts/acc2/account-data-transactions/.+"},
        {"sign creation", true, "POST", "/Quillora/accounts/acc1/sign-transactions"},
    };
    for (const Kind& kind : kinds) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(kind.name) + ", " + fault.name);
            fake::FaultRule rule = fault.rule;
            rule.method = kind.method;
            rule.pathPattern = kind.pathPattern;
            // Without this the rule of the previous round would stay installed beside the new one.
            fake.model().clearFaults();
            fake.model().addFault(rule);

            const json ended = runTransaction(kind);

            // Fatal, so a hang costs one hangBound of 60 s and not one for each remaining round.
            ASSERT_TRUE(ended.is_object()) << "the transaction never ended\n" << road.report();
            EXPECT_EQ(ended.value("state", json()), "error") << ended.dump();
            EXPECT_EQ(ended.value("error", json()), (json{{"code", 5}, {"description", fault.description}}))
                << ended.dump();
        }
    }

    // The server still answers, and the connector still completes a transaction of each kind.
    fake.model().clearFaults();
    EXPECT_TRUE(answered(companion->read(signCard)));
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const json ended = runTransaction(kind);
        EXPECT_EQ(ended.value("state", json()), "done") << ended.dump() << road.report();
    }
}

}  // namespace
}  // namespace programtest
