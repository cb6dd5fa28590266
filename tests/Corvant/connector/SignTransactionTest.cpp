/*
 * Runs sign transactions from stored nodes to stored outcome against a fake service. The fixture
 * stores a card with two signature requests; process stores a transaction, has a new processor
 * handle it and returns the node as it then stands. The tests compare that node, the request and
 * card nodes, the published changes and the HTTP requests, for success, refusals, bad data, nodes
 * that vanish and a stop. Sessions outlive a single call because the fixture keeps the session map
 * and passes it to each processor.
 */
#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "ConnectorHarness.h"
#include "Corvant/connector/SessionMap.h"
#include "Corvant/connector/SignExchange.h"
#include "Corvant/connector/SignTransactionProcessor.h"

namespace {

using namespace connectortest;

std::string base64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << bytes;
    // Closing writes out the last group and its padding; without it the end of the text would be
    // missing. The 32-byte inputs give 44 characters, below the length at which Poco's encoder
    // breaks lines.
    encoder.close();
    return out.str();
}

// The account "acc1" with keys "k1" and "k2", each with 100 uses left.
fake::FakeAccount accountAcc1() {
    fake::FakeAccount account;
    account.id = "acc1";
    account.keys = {fake::FakeKey{"k1", sharedKey(0)}, fake::FakeKey{"k2", sharedKey(1)}};
    return account;
}

// Short pauses; the account "acc1" at the fake.
void prepare(ConnectorHarness& harness) {
    harness.context.polling.firstPause = std::chrono::milliseconds(20);
    harness.context.polling.nextPause = std::chrono::milliseconds(10);
    // This deadline is real time. It bounds the tests whose scripted state never becomes final,
    // should their stop fail to arrive.
    harness.context.polling.deadline = std::chrono::seconds(5);
    harness.fake.model().addAccount(accountAcc1());
}

const std::string cardPath = "/cards/c1";
const std::string request1 = "/cards/c1/signatures/1";
const std::string request2 = "/cards/c1/signatures/2";
const std::string txPath = "/cards/c1/sign_transactions/100";
const std::string signPosts = "/Quillora/accounts/acc1/sign-transactions";
// Matches one transaction by its id, for polls and deletions alike, but not the collection that
// the POST goes to.
const std::string oneSignTransaction = "/Quillora/accounts/acc1/sign-transactions/[^/]+";

const std::string hash1 = base64(std::string(32, '\x11'));
const std::string hash2 = base64(std::string(32, '\x22'));

// Tests address these keys by position: index 0 is the key of request1, index 1 that of request2.
// A signature takes the counter from 100 to 99.
json cardNode() {
    return {{"accountData", {{"accountId", "acc1"}}},
            {"provider", "/providers/Tavrel"},
            {"keys",
             json::array({{{"keyId", "k1"}, {"useCounter", 100}}, {{"keyId", "k2"}, {"useCounter", 100}}})}};
}

// A new request has no value; tests take the presence of one as the sign that a signature was
// delivered.
json requestNode(const std::string& keyId, const std::string& inputData) {
    return {{"state", "new"},
            {"keyId", keyId},
            {"inputData", inputData},
            {"algorithm", 64},
            {"description", "x"}};
}

// The authorisation includes its scheme: "OTT " before a one-time token, "STT " before a session
// token. The entries start as an explicit array so that an empty list of references gives [] and
// not null.
json transactionNode(const std::string& authorization, const std::vector<std::string>& references) {
    json entries = json::array();
    for (const std::string& reference : references) entries.push_back({{"reference", reference}});
    return {{"state", "new"},
            {"card", cardPath},
            {"authorization", authorization},
            {"description", "d"},
            {"signatures", entries}};
}

// One card with two signature requests, and the account's tokens at the fake.
class SignTransactionTest : public ::testing::Test {
protected:
    void SetUp() override {
        prepare(harness);
        harness.put(cardPath, cardNode());
        harness.put(request1, requestNode("k1", hash1));
        harness.put(request2, requestNode("k2", hash2));
        // A one-time token is good for one creation. Tests that run several transactions take a
        // different one each time or add "t1" again at the end of a round.
        for (const std::string token : {"t1", "t2", "t3", "t4"})
            harness.fake.model().addOneTimeToken("acc1", token);
        harness.fake.model().addSessionToken("acc1", "s1");
    }

    // Processes the transaction at `path` as the connector would, with `transaction` stored there first.
    json process(const json& transaction, bool propagate = false, const std::string& path = txPath,
                 SessionMap* map = nullptr) {
        harness.put(path, transaction);
        // The card is read from the store at the path the transaction names, as the processor
        // takes it as an argument. If the transaction has no card path as a string, a null card is
        // passed on.
        const json card =
            transaction.value("card", json()).is_string() ? harness.node(transaction["card"]) : json();
        // A new processor for each call, so nothing but the session map, the store and the fake
        // carries over from one transaction to the next.
        SignTransactionProcessor(harness.context, map ? *map : sessions, propagate)
            .processTransaction(path, card, transaction);
        return harness.node(path);
    }

    json lastPostBody() {
        const auto posts = harness.fake.model().requests("POST", signPosts);
        return posts.empty() ? json() : json::parse(posts.back().body);
    }

    // Makes every poll answer carry these signatures in place of the ones the fake computed; each
    // gets the echoed request fields it lacks.
    void answerSignatures(json signatures) {
        // A signature keeps the fields it brings, because emplace does not replace existing ones.
        // A null instead of an array passes through unchanged and stands for an answer without
        // signatures.
        if (signatures.is_array())
            for (json& signature : signatures) {
                signature.emplace("algorithm", 64);
                signature.emplace("inputData", hash1);
            }
        fake::FaultRule rule;
        rule.method = "GET";
        rule.pathPattern = oneSignTransaction;
        rule.bodyPatch = json{{"signatures", signatures}};
        // Rules stay in force until clearFaults, so a loop that gives a different answer in each
        // round has to clear the previous one first.
        harness.fake.model().addFault(rule);
    }

    // The changes of `subject` published since the last `forgetChanges`.
    std::vector<Change> changesOf(const std::string& subject) const {
        // The harness keeps the whole history of changes. Starting at the remembered count limits
        // the result to what happened since, which lets a loop check each round by itself.
        const std::vector<Change> all = harness.changes();
        std::vector<Change> found;
        for (std::size_t i = forgotten; i < all.size(); ++i)
            if (all[i].first == subject) found.push_back(all[i]);
        return found;
    }
    void forgetChanges() { forgotten = harness.changes().size(); }

    ConnectorHarness harness;
    SessionMap sessions;
    std::size_t forgotten = 0;
};

TEST_F(SignTransactionTest, TwoRequestsAreSignedAndCountedInTheCard) {
    const json done = process(transactionNode("OTT t1", {request1, request2}));

    const auto posts = harness.fake.model().requests("POST", signPosts);
    ASSERT_EQ(posts.size(), 1u);
    // Both requests travel in one POST, in the order of the transaction's entries, and the node's
    // keyId becomes keyID on the wire.
    EXPECT_EQ(posts[0].body, R"({"description":"d","signatures":[{"algorithm":64,"inputData":")" + hash1 +
                                 R"(","keyID":"k1"},{"algorithm":64,"inputData":")" + hash2 +
                                 R"(","keyID":"k2"}]})");

    ASSERT_EQ(done["state"], "done") << done.dump();
    EXPECT_FALSE(done.contains("authorization"));
    EXPECT_FALSE(done.contains("error"));
    const json& entries = done["signatures"];
    ASSERT_EQ(entries.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const json request = harness.node(i == 0 ? request1 : request2);
        // The fake counts one use of the key's 100 and reports 99, which must reach both the entry
        // and the card.
        EXPECT_EQ(entries[i]["result"]["keyUsageCounter"], 99);
        ASSERT_TRUE(entries[i]["result"]["value"].is_string());
        // The same signature is stored twice: in the transaction's entry and in the request it
        // answers.
        EXPECT_EQ(entries[i]["result"]["value"], request["value"]);
        // The connector never completes a request: that is its signer's companion's part.
        EXPECT_EQ(request["state"], "new");
    }
    EXPECT_EQ(harness.node(cardPath)["keys"][0]["useCounter"], 99);
    EXPECT_EQ(harness.node(cardPath)["keys"][1]["useCounter"], 99);

    // Values are written unannounced; each counted key announces its card once.
    EXPECT_EQ(harness.changes(),
              (std::vector<Change>{
                  {txPath, "update"}, {cardPath, "update"}, {cardPath, "update"}, {txPath, "update"}}));
    // A one-time transaction is removed from the service once its outcome has been fetched.
    EXPECT_EQ(harness.requestCount("DELETE", oneSignTransaction), 1u);
}

TEST_F(SignTransactionTest, ResultsWithoutCountOrMatchingKeyLeaveTheCardAlone) {
    const json onlyK2 =
        json::array({{{"keyId", "K1"}, {"useCounter", 100}}, {{"keyId", "k2"}, {"useCounter", 100}}});
    struct Case {
        const char* name;
        json useCounter;  // in the answer
        json keys;        // of the card
    } cases[] = {
        {"no useCounter", nullptr, cardNode()["keys"]},
        // Key ids are matched as they are written: "K1" is another key.
        {"no card key with the request's keyId", 7, onlyK2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.fake.model().clearFaults();
        forgetChanges();
        json card = cardNode();
        card["keys"] = c.keys;
        harness.put(cardPath, card);
        // The card is compared as text, so that even an added null counter would be noticed.
        const std::string before = harness.text(cardPath);
        // The id "1" stands for the first entry of the transaction; the answer is paired with the
        // entries by these one-based numbers.
        answerSignatures(
            json::array({{{"id", "1"}, {"keyID", "k1"}, {"value", "c2ln"}, {"useCounter", c.useCounter}}}));

        const json done = process(transactionNode("OTT t1", {request1}));

        EXPECT_EQ(done["state"], "done") << done.dump();
        // A missing counter is recorded in the entry as null instead of failing it; the signature
        // itself is delivered in both cases.
        EXPECT_EQ(done["signatures"][0]["result"],
                  (json{{"keyUsageCounter", c.useCounter}, {"value", "c2ln"}}));
        EXPECT_EQ(harness.node(request1)["value"], "c2ln");
        EXPECT_EQ(harness.text(cardPath), before);
        EXPECT_TRUE(changesOf(cardPath).empty());
        // Each round spends "t1", so it is put back for the next one.
        harness.fake.model().addOneTimeToken("acc1", "t1");
    }
}

TEST_F(SignTransactionTest, FailedEntryReachesItsRequestOnlyWithPropagation) {
    for (const bool propagate : {false, true}) {
        SCOPED_TRACE(propagate ? "propagation on" : "propagation off");
        harness.put(request1, requestNode("k1", hash1));
        forgetChanges();
        answerSignatures(json::array({{{"id", "1"}, {"keyID", "k1"}, {"errorCode", 12}}}));
        const std::string before = harness.text(request1);

        const json done = process(transactionNode(propagate ? "OTT t2" : "OTT t1", {request1}), propagate);

        // The service sent a code without a description, which is stored as an empty text.
        const json expected = {{"code", 12}, {"description", ""}};
        // A refused signature does not fail the transaction: it ends as done, and the error sits
        // in its own entry.
        EXPECT_EQ(done["state"], "done") << done.dump();
        EXPECT_EQ(done["signatures"][0]["error"], expected);
        EXPECT_FALSE(done["signatures"][0].contains("result"));
        if (propagate) {
            EXPECT_EQ(harness.node(request1)["state"], "error");
            EXPECT_EQ(harness.node(request1)["error"], expected);
            EXPECT_EQ(changesOf(request1), (std::vector<Change>{{request1, "update"}}));
        } else {
            // Without propagation the request's node is not touched, so its signer has to look for
            // the error in the transaction.
            EXPECT_EQ(harness.text(request1), before);
            EXPECT_TRUE(changesOf(request1).empty());
        }
        EXPECT_TRUE(changesOf(cardPath).empty());
    }
}

TEST_F(SignTransactionTest, RefusedCreationFailsTheTransactionAndWithPropagationEveryRequest) {
    // The fake does not know this token and answers the POST with 401, so no transaction comes
    // into being at the service. That is why neither a poll nor a deletion may follow.
    const json done = process(transactionNode("OTT unknown", {request1, request2}), true);

    const json expected = {{"code", 5}, {"description", "[1] [401] Unauthorized"}};
    EXPECT_EQ(done["state"], "error");
    EXPECT_EQ(done["error"], expected);
    EXPECT_FALSE(done.contains("authorization"));
    for (const std::string& request : {request1, request2}) {
        EXPECT_EQ(harness.node(request)["state"], "error");
        EXPECT_EQ(harness.node(request)["error"], expected);
        // Exactly one update for each request: the failure is announced once and not again when
        // the transaction ends.
        EXPECT_EQ(changesOf(request), (std::vector<Change>{{request, "update"}}));
    }
    EXPECT_EQ(harness.requestCount("GET", oneSignTransaction), 0u);
    EXPECT_EQ(harness.requestCount("DELETE", oneSignTransaction), 0u);
}

std::string authorizationOf(const fake::RecordedRequest& request) {
    const std::string* value = request.header("Authorization");
    // Without the header the result is empty, which fails a comparison with an expected value
    // instead of dereferencing null.
    return value ? *value : "";
}

TEST_F(SignTransactionTest, SessionIsOpenedReusedExpiredAndOpenedAgain) {
    // Both helpers ask the fake anew on each call, so the indexes below follow the order of the
    // transactions: posts()[2] belongs to the third.
    const auto posts = [this] { return harness.fake.model().requests("POST", signPosts); };
    const auto deletes = [this] {
        std::vector<std::string> paths;
        for (const auto& request : harness.fake.model().requests("DELETE", oneSignTransaction))
            paths.push_back(request.path.substr(request.path.rfind('/') + 1));
        return paths;
    };

    const json tx1 = process(transactionNode("STT s1", {request1}), false, "/cards/c1/sign_transactions/1");
    EXPECT_EQ(tx1["state"], "done") << tx1.dump();
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(authorizationOf(posts()[0]), "STT s1");
    // The transaction that opened the session stays at the service, because the session id is made
    // of "SID" and this transaction's id.
    EXPECT_TRUE(deletes().empty());
    const std::optional<std::string> sid = harness.fake.model().openSession("s1");
    ASSERT_TRUE(sid);
    EXPECT_EQ(sessions.find("/providers/Tavrel", "STT s1"), sid);

    // The second transaction finds the session in the map and sends its id instead of the token.
    // It deletes its own transaction afterwards, not the one that opened the session.
    const json tx2 = process(transactionNode("STT s1", {request1}), false, "/cards/c1/sign_transactions/2");
    EXPECT_EQ(tx2["state"], "done") << tx2.dump();
    EXPECT_EQ(authorizationOf(posts()[1]), *sid);
    ASSERT_EQ(deletes().size(), 1u);
    EXPECT_NE("SID" + deletes()[0], *sid);

    // The processor still holds the session id and learns of the expiry from the service. It then
    // fails this transaction without a second try, deletes the opening transaction and forgets the
    // session.
    harness.fake.model().expireSession("s1");
    const json tx3 = process(transactionNode("STT s1", {request1}), false, "/cards/c1/sign_transactions/3");
    EXPECT_EQ(tx3["state"], "error");
    EXPECT_EQ(tx3["error"], (json{{"code", 9}, {"description", SignExchange::sessionExpiredText}}));
    // The literal is split before the final a, a hex digit that would otherwise be read as part of
    // the escape before it.
    EXPECT_EQ(SignExchange::sessionExpiredText,
              "Wa\xEF\xBF\xBDno\xEF\xBF\xBD\xEF\xBF\xBD OTT wygas\xEF\xBF\xBD"
              "a");
    EXPECT_EQ(authorizationOf(posts()[2]), *sid);
    ASSERT_EQ(deletes().size(), 2u);
    EXPECT_EQ("SID" + deletes()[1], *sid);  // the session's own transaction, not this one
    EXPECT_FALSE(sessions.find("/providers/Tavrel", "STT s1"));

    // With the map entry gone the token itself is sent again and opens a new session. Its
    // transaction stays at the service like the first, so the number of deletions remains 2.
    const json tx4 = process(transactionNode("STT s1", {request1}), false, "/cards/c1/sign_transactions/4");
    EXPECT_EQ(tx4["state"], "done") << tx4.dump();
    EXPECT_EQ(authorizationOf(posts()[3]), "STT s1");
    EXPECT_EQ(deletes().size(), 2u);

    // Neither the session authorisation nor a session id nor the id of an opening transaction is logged.
    const std::string opener1 = sid->substr(3);
    const std::string opener2 = harness.fake.model().openSession("s1")->substr(3);
    for (const std::string& line : harness.logLines()) {
        EXPECT_EQ(line.find("STT s1"), std::string::npos) << line;
        EXPECT_EQ(line.find(opener1), std::string::npos) << line;
        EXPECT_EQ(line.find(opener2), std::string::npos) << line;
        // Not "SID" alone: three letters occur by chance in the Base64 values that trace lines show.
        EXPECT_EQ(line.find("SID" + opener1), std::string::npos) << line;
        EXPECT_EQ(line.find("SID" + opener2), std::string::npos) << line;
    }
}

TEST_F(SignTransactionTest, OneTimeAuthorisationIsSentAsGivenAndAlwaysDeleted) {
    const json good = process(transactionNode("OTT t1", {request1}), false, "/cards/c1/sign_transactions/1");
    EXPECT_EQ(good["state"], "done");
    // State 5 makes the second transaction fail after it was created. It still has to be deleted,
    // which distinguishes it from a refused creation.
    harness.fake.model().setPollStates("acc1", {5});
    const json bad = process(transactionNode("OTT t2", {request1}), false, "/cards/c1/sign_transactions/2");
    EXPECT_EQ(bad["state"], "error");

    const auto posts = harness.fake.model().requests("POST", signPosts);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(authorizationOf(posts[0]), "OTT t1");
    EXPECT_EQ(authorizationOf(posts[1]), "OTT t2");
    EXPECT_EQ(harness.requestCount("DELETE", oneSignTransaction), 2u);
    // One-time authorisations must not enter the session map, whether the transaction succeeded or
    // failed.
    EXPECT_FALSE(sessions.find("/providers/Tavrel", "OTT t1"));
    EXPECT_FALSE(sessions.find("/providers/Tavrel", "OTT t2"));
    for (const std::string& line : harness.logLines())
        EXPECT_EQ(line.find("OTT t"), std::string::npos) << line;
}

TEST_F(SignTransactionTest, SessionOfOneProviderIsNeverOfferedToAnother) {
    const json tx1 = process(transactionNode("STT s1", {request1}));
    ASSERT_EQ(tx1["state"], "done");

    // A second harness with a fake of its own, which knows the same account and the same token
    // text. The session map is the fixture's, so the session of the first provider is there to be
    // picked up by mistake.
    ConnectorHarness other;
    prepare(other);
    other.context.repoName = "Other";
    other.fake.model().addSessionToken("acc1", "s1");
    // This card has no keys, so there is no counter to update; the transaction is done all the
    // same.
    other.put("/cards/c9", json{{"accountData", {{"accountId", "acc1"}}}, {"provider", "/providers/Other"}});
    other.put("/cards/c9/signatures/1", requestNode("k1", hash1));
    json transaction = transactionNode("STT s1", {"/cards/c9/signatures/1"});
    transaction["card"] = "/cards/c9";
    other.put("/cards/c9/sign_transactions/1", transaction);
    SignTransactionProcessor(other.context, sessions, false)
        .processTransaction("/cards/c9/sign_transactions/1", other.node("/cards/c9"), transaction);

    const auto posts = other.fake.model().requests("POST", signPosts);
    ASSERT_EQ(posts.size(), 1u);
    // The token and not a session id: the entry found under the other provider was passed over,
    // although the authorisation text is identical.
    EXPECT_EQ(authorizationOf(posts[0]), "STT s1");
    EXPECT_EQ(other.node("/cards/c9/sign_transactions/1")["state"], "done");
}

TEST_F(SignTransactionTest, RequestBodyCarriesWhatTheNodesHold) {
    json withCertificate = requestNode("k1", hash1);
    // Optional members are sent if the node has them: certificateId appears as certificateID, and
    // the erased description is absent from the body rather than sent as null or empty text.
    withCertificate["certificateId"] = "cert-1";
    harness.put(request1, withCertificate);
    json transaction = transactionNode("OTT t1", {request1});
    transaction.erase("description");

    EXPECT_EQ(process(transaction)["state"], "done");

    const auto posts = harness.fake.model().requests("POST", signPosts);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, R"({"signatures":[{"algorithm":64,"certificateID":"cert-1","inputData":")" +
                                 hash1 + R"(","keyID":"k1"}]})");
}

TEST_F(SignTransactionTest, InvalidDataEndsTheTransactionBeforeAnyRequest) {
    const json invalid = {{"code", 1}, {"description", "invalid protocol data"}};
    struct Case {
        const char* name;
        std::function<void(json& transaction)> change;
        // Whether the unchanged first reference was already accepted when the check failed. It is
        // true for a missing authorization too, so the references are gone through before that
        // member is judged; a bad card ends the check before any reference.
        bool firstReferencePasses;
    } cases[] = {
        {"reference under another card",
         [](json& t) { t["signatures"][1]["reference"] = "/cards/other/signatures/1"; }, true},
        {"reference to the provider", [](json& t) { t["signatures"][1]["reference"] = "/providers/Tavrel"; },
         true},
        {"reference without a number",
         [](json& t) { t["signatures"][1]["reference"] = "/cards/c1/signatures/x"; }, true},
        {"missing request node", [](json& t) { t["signatures"][1]["reference"] = "/cards/c1/signatures/3"; },
         true},
        {"request with a numeric keyId",
         [](json& t) { t["signatures"][1]["reference"] = "/cards/c1/signatures/4"; }, true},
        {"no signatures", [](json& t) { t.erase("signatures"); }, false},
        {"no authorization", [](json& t) { t.erase("authorization"); }, true},
        {"description of another type", [](json& t) { t["description"] = 5; }, true},
        {"card outside the cards", [](json& t) { t["card"] = "/readers/x"; }, false},
        {"card without an account id",
         [](json& t) {
             t["card"] = "/cards/c3";
             // The reference moves to the new card along with the card path. Otherwise it would
             // lie under another card, and the missing account id would not be what the case
             // tests.
             t["signatures"] = json::array({{{"reference", "/cards/c3/signatures/1"}}});
         },
         false},
    };
    harness.put("/cards/c3", json{{"provider", "/providers/Tavrel"}});
    harness.put("/cards/c3/signatures/1", requestNode("k1", hash1));
    json numericKeyId = requestNode("k2", hash2);
    numericKeyId["keyId"] = 2;
    harness.put("/cards/c1/signatures/4", numericKeyId);
    harness.put("/cards/other/signatures/1", requestNode("k1", hash1));
    // Propagation is on in this test, so a rejected reference could lead to an error being written
    // to a foreign node. These texts show that it does not.
    const std::string otherBefore = harness.text("/cards/other/signatures/1");
    const std::string providerBefore = harness.text("/providers/Tavrel");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier round may have left an error in this request.
        harness.put(request1, requestNode("k1", hash1));
        forgetChanges();
        // The same token serves all rounds because no POST is sent that would spend it.
        json transaction = transactionNode("OTT t1", {request1, request2});
        c.change(transaction);

        const json ended = process(transaction, true);

        EXPECT_EQ(ended["state"], "error");
        EXPECT_EQ(ended["error"], invalid);
        EXPECT_FALSE(ended.contains("authorization"));
        EXPECT_EQ(harness.requestCount("POST", signPosts), 0u);
        EXPECT_EQ(harness.text("/cards/other/signatures/1"), otherBefore);
        EXPECT_EQ(harness.text("/providers/Tavrel"), providerBefore);
        // Propagating the failure must not create the request that was missing.
        EXPECT_FALSE(harness.exists("/cards/c1/signatures/3"));
        // Even a transaction with invalid data is announced twice: when it is taken up and when it
        // ends in error.
        EXPECT_EQ(changesOf(txPath), (std::vector<Change>{{txPath, "update"}, {txPath, "update"}}));
        // With propagation a request that passed the check learns of the failure.
        if (c.firstReferencePasses)
            EXPECT_EQ(harness.node(request1)["error"], invalid);
        else
            EXPECT_EQ(harness.node(request1)["state"], "new");
    }
}

TEST_F(SignTransactionTest, AnswerThatCannotBePairedEndsTheTransaction) {
    // A counter of 5 would be visible in the card, which holds 100, if one of these signatures
    // were applied.
    const json second = {{"id", "2"}, {"keyID", "k2"}, {"value", "c2ln"}, {"useCounter", 5}};
    const json first = {{"id", "1"}, {"keyID", "k1"}, {"value", "c2ln"}, {"useCounter", 5}};
    struct Case {
        const char* name;
        // In the last case both signatures are present but swapped: the first place holds id "2"
        // where "1" is expected, and the answer is refused rather than sorted.
        json signatures;
    } cases[] = {
        {"fewer signatures than entries", json::array({first})},
        {"no signatures", nullptr},
        {"renumbered ids", json::array({second, first})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.fake.model().clearFaults();
        answerSignatures(c.signatures);
        const std::string cardBefore = harness.text(cardPath);

        const json ended = process(transactionNode("OTT t1", {request1, request2}));

        EXPECT_EQ(ended["state"], "error");
        EXPECT_EQ(ended["error"], (json{{"code", 1}, {"description", "invalid protocol data"}}));
        // The whole answer is checked before anything is written. In the first case the signature
        // for request1 would fit, yet it is not delivered either.
        EXPECT_FALSE(harness.node(request1).contains("value"));
        EXPECT_EQ(harness.text(cardPath), cardBefore);
        harness.fake.model().addOneTimeToken("acc1", "t1");
    }
}

TEST_F(SignTransactionTest, NodeGoneWhenTheOutcomeIsWrittenEndsTheTransaction) {
    const struct {
        const char* name;
        std::string path;
    } cases[] = {{"request node", request1}, {"card node", cardPath}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous round deleted one of the two nodes, so both are stored again.
        harness.put(cardPath, cardNode());
        harness.put(request1, requestNode("k1", hash1));
        // State 1 keeps the transaction pending, so the connector pauses for 20 ms and asks again.
        // The node is deleted in that gap, and state 4 then brings signatures for which a node is
        // missing.
        harness.fake.model().setPollStates("acc1", {1, 4});
        // The fake counts requests over the whole test, so the thread waits for one more than
        // there were before this round.
        const std::size_t polls = harness.requestCount("GET", oneSignTransaction);
        // Removed while the service is still working on the transaction.
        std::thread remover([&] {
            harness.fake.model().waitForRequests("GET", oneSignTransaction, polls + 1,
                                                 std::chrono::seconds(10));
            harness.context.store->Delete(c.path);
        });

        const json ended = process(transactionNode("OTT t1", {request1}));
        // The thread uses locals of this round by reference and must have ended before they go; a
        // std::thread destroyed without a join would also terminate the program.
        remover.join();

        EXPECT_EQ(ended["state"], "error");
        EXPECT_EQ(ended["error"], (json{{"code", 1}, {"description", "invalid protocol data"}}));
        // Not brought back with the value or the counter: at most the empty ancestor of the transaction.
        EXPECT_FALSE(harness.node(c.path).is_object()) << harness.text(c.path);
        harness.fake.model().addOneTimeToken("acc1", "t1");
    }
}

TEST_F(SignTransactionTest, ATransactionFailingPartWayLeavesTheRequestsAlreadyAnsweredAsTheyAre) {
    // The service's own error for the first request, code 12, differs from the code 1 of the
    // failing transaction, so the node shows which of the two was written.
    const json ownError = {{"code", 12}, {"description", ""}};
    const struct {
        const char* name;
        json firstSignature;  // null: the service signs
    } cases[] = {
        {"first request signed", nullptr},
        {"first request refused by the service", {{"id", "1"}, {"keyID", "k1"}, {"errorCode", 12}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        harness.put(request1, requestNode("k1", hash1));
        harness.put(request2, requestNode("k2", hash2));
        harness.fake.model().clearFaults();
        // The replaced answer needs both signatures, because one with fewer signatures than
        // entries would be refused before the first request was dealt with.
        if (!c.firstSignature.is_null())
            answerSignatures(json::array(
                {c.firstSignature, {{"id", "2"}, {"keyID", "k2"}, {"value", "c2ln"}, {"useCounter", 5}}}));
        harness.fake.model().setPollStates("acc1", {1, 4});
        const std::size_t polls = harness.requestCount("GET", oneSignTransaction);
        forgetChanges();
        // The second request's signer gives up while the service is still working.
        std::thread remover([&] {
            harness.fake.model().waitForRequests("GET", oneSignTransaction, polls + 1,
                                                 std::chrono::seconds(10));
            harness.context.store->Delete(request2);
        });

        // Propagation is on, yet the transaction's failure may reach only requests that have no
        // outcome yet. Entries are handled in order, so the first has its outcome when the second
        // is found missing.
        const json ended = process(transactionNode("OTT t1", {request1, request2}), true);
        remover.join();

        EXPECT_EQ(ended["state"], "error");
        EXPECT_EQ(ended["error"], (json{{"code", 1}, {"description", "invalid protocol data"}}));
        const json first = harness.node(request1);
        if (c.firstSignature.is_null()) {
            EXPECT_TRUE(first["value"].is_string()) << first.dump();
            EXPECT_EQ(first["state"], "new");
            EXPECT_FALSE(first.contains("error")) << first.dump();
            // The value was written without an announcement, and the later failure must not add
            // one.
            EXPECT_TRUE(changesOf(request1).empty());
        } else {
            EXPECT_EQ(first["state"], "error");
            EXPECT_EQ(first["error"], ownError);
            // A second update here would mean that the transaction's error had been written over
            // the request's own.
            EXPECT_EQ(changesOf(request1), (std::vector<Change>{{request1, "update"}}));
        }
        EXPECT_FALSE(harness.node(request2).is_object()) << harness.text(request2);
        harness.fake.model().addOneTimeToken("acc1", "t1");
    }
}

TEST_F(SignTransactionTest, StopWhilePollingEndsTheTransactionWithoutDeletingIt) {
    // The state never becomes final, so the stop is what ends the polling.
    harness.fake.model().setPollStates("acc1", {1});
    // Atomic because the stopper thread sets it while the processor, on the test's thread, reads
    // it.
    std::atomic<bool> stopping{false};
    harness.context.polling.stopping = [&stopping] { return stopping.load(); };
    std::thread stopper([&] {
        // Waiting for the second GET makes sure that polling is under way when the stop comes.
        harness.fake.model().waitForRequests("GET", oneSignTransaction, 2, std::chrono::seconds(10));
        stopping = true;
    });

    const json ended = process(transactionNode("OTT t1", {request1}), true);
    stopper.join();

    const json expected = {{"code", 1}, {"description", "[Quillora Tavrel Connector Subsystem] shutdown."}};
    EXPECT_EQ(ended["state"], "error");
    EXPECT_EQ(ended["error"], expected);
    EXPECT_EQ(harness.node(request1)["error"], expected);
    // Unlike a transaction that ends with state 5, one interrupted by a stop is left at the
    // service.
    EXPECT_EQ(harness.requestCount("DELETE", oneSignTransaction), 0u);
}

TEST_F(SignTransactionTest, ATransactionItsAuthorRemovesWhilePollingStaysRemoved) {
    harness.fake.model().setPollStates("acc1", {1, 4});
    // Asked after every answer while polling: the author removes the transaction after the first.
    bool removed = false;
    harness.context.polling.stopping = [&] {
        // The flag is set only by a successful deletion, so the check further down proves that the
        // node existed and was removed. Returning false keeps this callback from stopping the
        // polling.
        if (!removed) removed = harness.context.store->Delete(txPath).ok();
        return false;
    };
    // The helper reads the node back after processing; null means that the final write did not
    // create it again.
    EXPECT_TRUE(process(transactionNode("OTT t1", {request1})).is_null());

    ASSERT_TRUE(removed);
    EXPECT_FALSE(harness.exists(txPath));
    // The single update is the one from the start of processing. The outcome is not announced,
    // since there is no node left to hold it.
    EXPECT_EQ(changesOf(txPath), (std::vector<Change>{{txPath, "update"}}));
    // The signature still reaches its request.
    EXPECT_TRUE(harness.node(request1)["value"].is_string());
    const auto lines = harness.logEntries("[Quillora Tavrel Connector Subsystem] transaction " + txPath +
                                          " was removed meanwhile: not stored again");
    // The removal is noted once and as information, not as an error.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_INFORMATION);
}

}  // namespace
