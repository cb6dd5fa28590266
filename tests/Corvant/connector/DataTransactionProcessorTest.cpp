/*
 * Drives the data transaction processor against the harness and checks what it leaves behind: the
 * transaction, card and reader nodes, the published changes in order, the requests the fake
 * received and the log. A run marks the transaction as processing, opens a remote transaction with
 * the one-time token, polls it, writes the card, puts it in a free reader and stores the outcome.
 * The tests follow that path, then break it at one point after another: refusal, timeout,
 * shutdown, removal, duplicates, unreadable certificates and invalid data. Where cases would
 * disturb each other's nodes, each one builds its own harness.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>

#include "Certificate.h"
#include "Corvant/connector/CardNodeBuilder.h"
#include "EnrolmentFixture.h"

namespace {

using namespace connectortest;

TEST_F(EnrolmentTest, NewAccountBecomesACardInTheFreeReader) {
    EXPECT_TRUE(process());

    // The whole node is compared, so a member too many fails as surely as a wrong value. Both
    // change counters must carry the same number, 17, and an unknown creation time is stored as
    // null, not left out.
    const json expectedCard = {{"accountData", {{"accountId", accountId}}},
                               {"atr", "3B0F005156525f484C4E4D5f3130059000"},
                               {"caCertificatesRevision", 1},
                               {"changeCounter", 17},
                               {"creationTime", nullptr},
                               {"keys", json::array({expectedKey(fakeKey(0))})},
                               {"label", "Test account"},
                               {"lastModificationTime", 1700000000},
                               {"lcs", "operational"},
                               {"provider", "/providers/Tavrel"},
                               {"serialNumber", "0201AB12CD34EF"},
                               {"serverChangeCounter", 17},
                               {"supportedAlgorithms", {64, 65, 66, 67, 68, 69}},
                               {"syncStatus", "synchronized"}};
    EXPECT_EQ(harness.node(cardPath), expectedCard);
    // Checked against a literal as well, because the expected key above is itself computed by a
    // helper.
    EXPECT_EQ(harness.node(cardPath)["keys"][0]["label"], "Test Holder 1");
    EXPECT_EQ(harness.node(readerPath),
              (json{{"name", "Halvenor Quillora Virtual Reader 0"}, {"card", cardPath}}));

    const auto snapshots = harness.snapshots();
    // Four publications in a fixed order: transaction, card, reader, transaction. The text was
    // captured at each one, so the first still shows "processing" although the store now holds
    // "done".
    ASSERT_EQ(snapshots.size(), 4u);
    EXPECT_EQ(snapshots[0].subject, transactionPath);
    EXPECT_EQ(json::parse(snapshots[0].text)["state"], "processing");
    EXPECT_EQ(snapshots[1].subject, cardPath);
    EXPECT_EQ(snapshots[2].subject, readerPath);
    EXPECT_EQ(snapshots[3].subject, transactionPath);
    for (const auto& snapshot : snapshots) EXPECT_EQ(snapshot.typeOfChange, "update");
    // The spent token is gone from the finished transaction and was never logged.
    EXPECT_EQ(harness.text(transactionPath), R"({"card":"/cards/c1","state":"done"})");
    const auto lines = harness.logLines();
    // Without any lines the loop below would pass without having checked anything.
    EXPECT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(EnrolmentTest, RemoteTransactionIsOpenedPolledAndRemoved) {
    // State 0 keeps the polling going and 4 completes it, so this script leads to exactly two GET
    // requests.
    harness.fake.model().setPollStates(accountId, {0, 4});
    EXPECT_TRUE(process());
    const auto posts = harness.fake.model().requests("POST", accountPaths);
    ASSERT_EQ(posts.size(), 1u);
    // The header pointer is dereferenced next, so a missing header has to stop the test here.
    ASSERT_NE(posts[0].header("Authorization"), nullptr);
    EXPECT_EQ(*posts[0].header("Authorization"), "OTT " + token);
    EXPECT_EQ(harness.requestCount("GET", accountPaths), 2u);
    EXPECT_EQ(harness.fake.model().requests("DELETE", accountPaths).size(), 1u);
    // The count above covers any path under the accounts; this one ties the removal to the
    // transaction id the service gave out, adt-1.
    EXPECT_EQ(harness.requestCount("DELETE", "/Quillora/accounts/ab12cd34ef/account-data-transactions/adt-1"),
              1u);
    EXPECT_EQ(harness.logLines("[Quillora Tavrel Connector Subsystem] transactionID: adt-1").size(), 1u);
    // Unlike the signature exchange, this one opens with an error-level line.
    const auto opening = harness.logEntries("[Quillora Tavrel Connector Subsystem] processDataTransaction");
    // The text of the exception line begins the same way, so a single match also shows that no
    // exception was logged.
    ASSERT_EQ(opening.size(), 1u);
    EXPECT_EQ(opening[0].text, "[Quillora Tavrel Connector Subsystem] processDataTransaction");
    EXPECT_EQ(opening[0].priority, Poco::Message::PRIO_ERROR);
}

TEST_F(EnrolmentTest, FailedExchangeEndsTheTransactionWithTheReason) {
    const struct {
        std::string name;
        std::vector<int> script;
        std::optional<fake::FaultRule> fault;
        json error;
        // The two counts are read together. With a removal expected, zero GETs means "not fixed,
        // but at least two", as the deadline decides how many polls fit; with no removal expected,
        // it means none at all. Any other number is exact.
        std::size_t gets, deletes;
    } cases[] = {
        {"creation refused",
         {4},
         fake::FaultRule{"POST", accountPaths, 0, 403, "", {}, {}, {}},
         {{"code", 5}, {"description", "[1] [403] Forbidden"}},
         0,
         0},
        {"pending for ever", {0}, {}, {{"code", 99}, {"description", "TIMEOUT"}}, 0, 1},
        {"failed with a code",
         {5},
         fake::FaultRule{"GET", accountPaths, 0, {}, "", {}, {}, json{{"errorCode", 12}}},
         {{"code", 12}, {"description", "12"}},
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorHarness& h = harness;
        // The cases share one harness. The previous fault is dropped, the polling script replaced,
        // a token supplied and the transaction written anew, or one case would decide the next.
        h.fake.model().clearFaults();
        h.fake.model().setPollStates(accountId, c.script);
        h.fake.model().addOneTimeToken(accountId, token);
        if (c.fault) h.fake.model().addFault(*c.fault);
        // Requests add up over the cases, so only the difference from here on belongs to this one.
        const std::size_t getsBefore = h.requestCount("GET", accountPaths);
        const std::size_t deletesBefore = h.requestCount("DELETE", accountPaths);
        h.put(transactionPath, transaction);

        // True means the transaction was accepted for processing, not that it succeeded: a refused
        // creation, a timeout and a remote failure all return true and end in state "error".
        EXPECT_TRUE(process());

        EXPECT_EQ(h.node(transactionPath),
                  (json{{"card", cardPath}, {"error", c.error}, {"state", "error"}}));
        EXPECT_EQ(h.node(cardPath), card) << "no card is written";
        if (c.gets) {
            EXPECT_EQ(h.requestCount("GET", accountPaths) - getsBefore, c.gets);
        }
        if (!c.gets && c.deletes) {
            EXPECT_GE(h.requestCount("GET", accountPaths) - getsBefore, 2u);
        }
        if (!c.gets && !c.deletes) {
            EXPECT_EQ(h.requestCount("GET", accountPaths), getsBefore);
        }
        // A refused creation leaves nothing to remove, while a timeout and a failed exchange still
        // remove the remote transaction once.
        EXPECT_EQ(h.requestCount("DELETE", accountPaths) - deletesBefore, c.deletes);
    }
}

TEST_F(EnrolmentTest, StopWhilePollingEndsTheExchangeWithoutRemoval) {
    harness.fake.model().setPollStates(accountId, {0});
    std::atomic<bool> stopping{false};
    // The script stays pending for ever, so the deadline is moved far out to make sure that the
    // stop, not the timeout, ends the exchange.
    harness.context.polling.deadline = std::chrono::seconds(60);
    harness.context.polling.stopping = [&] { return stopping.load(); };
    // Waits for the first GET, so the stop arrives while polling is under way. The flag is set
    // even if that wait runs out after ten seconds, and so the test still comes to an end. The
    // flag is atomic because two threads use it.
    std::thread stopper([&] {
        harness.fake.model().waitForRequests("GET", accountPaths, 1, std::chrono::seconds(10));
        stopping = true;
    });
    EXPECT_TRUE(process());
    // The thread refers to locals of this test and has to finish before they go out of scope.
    stopper.join();

    EXPECT_EQ(harness
                  .logLines("[Quillora Tavrel Connector Subsystem] processDataTransaction, exception: "
                            "[Quillora Tavrel Connector Subsystem] shutdown.")
                  .size(),
              1u);
    // Differs from a timeout, which does send the removal.
    EXPECT_EQ(harness.requestCount("DELETE", accountPaths), 0u);
    // The local transaction is still finished: it ends in error with code 0 and the exception's
    // text as its description.
    EXPECT_EQ(
        harness.node(transactionPath),
        (json{{"card", cardPath},
              {"error", {{"code", 0}, {"description", "[Quillora Tavrel Connector Subsystem] shutdown."}}},
              {"state", "error"}}));
}

TEST_F(EnrolmentTest, ATransactionItsAuthorRemovesWhilePollingStaysRemoved) {
    harness.fake.model().setPollStates(accountId, {0, 4});
    // Asked after every answer while polling: the author removes the transaction after the first.
    bool removed = false;
    // The stop callback serves as a hook into the polling loop. It returns false, so polling goes
    // on to state 4, and it repeats the deletion only while that has not succeeded.
    harness.context.polling.stopping = [&] {
        if (!removed) removed = harness.context.store->Delete(transactionPath).ok();
        return false;
    };
    EXPECT_TRUE(process());

    ASSERT_TRUE(removed);
    EXPECT_FALSE(harness.exists(transactionPath));
    // Only "processing" was announced for it; the account still became a card.
    EXPECT_EQ(
        harness.changes(),
        (std::vector<Change>{{transactionPath, "update"}, {cardPath, "update"}, {readerPath, "update"}}));
    const auto lines = harness.logEntries("[Quillora Tavrel Connector Subsystem] transaction " +
                                          transactionPath + " was removed meanwhile: not stored again");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_INFORMATION);
}

// The account's data goes to a synchronized card that already holds the account, if there is one,
// and otherwise to the requested card. When it goes elsewhere, the requested card is removed and
// the transaction ends in error although the data was written. An out-of-sync holder does not
// count as a duplicate.
TEST_F(EnrolmentTest, DuplicateAccountsAreMergedIntoTheCardThatHoldsThem) {
    const json holder = {{"accountData", {{"accountId", accountId}}}, {"syncStatus", "synchronized"}};
    json holderOutOfSync = holder;
    holderOutOfSync["syncStatus"] = "out_of_sync";
    const json otherReader = {{"name", "Halvenor Quillora Virtual Reader 0"}, {"card", "/cards/zz"}};
    const json exists = {{"code", -1}, {"description", "Karta ju\xEF\xBF\xBD istnieje/card already exists"}};
    const struct {
        std::string name;
        std::vector<std::pair<std::string, std::string>> nodes;  // written before processing
        // With "synchronized" the requested card itself counts as the existing holder: it is
        // refreshed and kept, but the transaction still reports that the card exists.
        std::string requestedSyncStatus;
        std::string holderPath;  // where the new card ends up
        json error;              // null: the transaction ends "done"
        // False for duplicates and also when the reader already holds another card. In the latter
        // case the transaction still ends "done", only without a placement.
        bool placed;
        // One line is expected where a stored card has empty text. The search must log it and go
        // on, from /cards/a0 to the holder at /cards/b0.
        std::size_t duplicationLogLines;
    } cases[] = {
        {"another card holds the account",
         {{"/cards/a0", holder.dump()}},
         "out_of_sync",
         "/cards/a0",
         exists,
         false,
         0},
        {"the requested card holds it", {}, "synchronized", cardPath, exists, false, 0},
        {"the only other holder is out of sync",
         {{"/cards/a0", holderOutOfSync.dump()}},
         "out_of_sync",
         cardPath,
         nullptr,
         true,
         0},
        {"an empty card sorts before the holder",
         {{"/cards/a0", ""}, {"/cards/b0", holder.dump()}},
         "out_of_sync",
         "/cards/b0",
         exists,
         false,
         1},
        {"the reader is taken",
         {{readerPath, otherReader.dump()}},
         "out_of_sync",
         cardPath,
         nullptr,
         false,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, because cards left by one would be found as duplicates in
        // the next.
        ConnectorHarness h;
        h.fake.model().addAccount(*harness.fake.model().account(accountId));
        h.fake.model().addOneTimeToken(accountId, token);
        json requested = card;
        requested["syncStatus"] = c.requestedSyncStatus;
        h.put(readerPath, {{"name", "Halvenor Quillora Virtual Reader 0"}});
        h.put(cardPath, requested);
        h.put(transactionPath, transaction);
        // Written last, so that a case can replace the free reader put above with an occupied one.
        for (const auto& [path, text] : c.nodes) h.putText(path, text);
        // Taken after the case's own nodes are in place, to prove later that an unplaced card
        // leaves the reader's text exactly as it was.
        const std::string readerBefore = h.text(readerPath);

        DataTransactionProcessor(h.context).processTransaction(transactionPath, requested, transaction);

        const json written = h.node(c.holderPath);
        EXPECT_EQ(written["syncStatus"], "synchronized");
        EXPECT_EQ(written["accountData"]["accountId"], accountId);
        EXPECT_EQ(written["keys"].size(), 1u);
        const json finished = h.node(transactionPath);
        if (!c.error.is_null()) {
            EXPECT_EQ(finished, (json{{"card", cardPath}, {"error", c.error}, {"state", "error"}}));
        } else {
            EXPECT_EQ(finished, (json{{"card", cardPath}, {"state", "done"}}));
        }
        if (c.placed) {
            EXPECT_EQ(h.node(readerPath)["card"], cardPath);
        } else {
            EXPECT_EQ(h.text(readerPath), readerBefore);
        }
        EXPECT_EQ(h.logLines("check card duplication: ").size(), c.duplicationLogLines);

        // Builds the expected order step by step. For a holder at /cards/a0 it is: transaction,
        // /cards/a0, transaction, then the removal of /cards/c1. The removal comes last, after the
        // finished transaction has been announced.
        std::vector<Change> expected{{transactionPath, "update"}, {c.holderPath, "update"}};
        if (c.placed) expected.emplace_back(readerPath, "update");
        expected.emplace_back(transactionPath, "update");
        if (c.holderPath != cardPath) expected.emplace_back(cardPath, "removal");
        EXPECT_EQ(h.changes(), expected);
        if (c.holderPath != cardPath) {
            EXPECT_FALSE(h.exists(cardPath));
            // The card must be gone from the listing of /cards too, not just from a direct
            // look-up. The listing holds bare names, hence "c1".
            const auto cards = h.context.store->ReadRefs("/cards");
            for (const auto& [group, names] : *cards)
                for (const auto& name : names) EXPECT_NE(name, "c1");
        }
    }
}

// A certificate the service may send whose public key no reader can decode.
std::string undecodableKeyCertificate(const std::string& algorithmOid, const std::string& keyBits) {
    return fake::Certificate::withRawPublicKey(*sharedKey(0), "Broken Holder", algorithmOid, keyBits)
        .derBase64();
}

// One bad certificate costs only its own key: it is logged as an error, the other keys are stored
// and the transaction still ends "done".
TEST_F(EnrolmentTest, UnreadableCertificatesAreLeftOutOfTheKeys) {
    const std::string rsaEncryption = "1.2.840.113549.1.1.1";
    const std::string line =
        "[Quillora Tavrel Connector Subsystem] TavrelSubsystem::Connector::processTransaction "
        "exception: ";
    const struct {
        std::string name;
        bool withGoodKey;
        std::string brokenCertificate;  // empty: none
        std::size_t keys;
        std::string errorLine;  // empty: none
    } cases[] = {
        {"one good, one broken", true, "AAAA", 1, line},
        {"no certificates", false, "", 0, ""},
        {"RSA key that does not decode", true,
         undecodableKeyCertificate(rsaEncryption, std::string("\x30\x03\x02\x01\x01", 5)), 1,
         line + "public key cannot be decoded"},
        {"unknown key algorithm", true, undecodableKeyCertificate("1.3.6.1.4.1.55555.1", "\x01\x02"), 1,
         line + "public key cannot be decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorHarness h;
        fake::FakeAccount account;
        account.id = accountId;
        if (c.withGoodKey) account.keys.push_back(fake::FakeKey{"", sharedKey(1)});
        if (!c.brokenCertificate.empty()) {
            fake::FakeKey broken;
            broken.keyID = "0b";
            broken.certificate = c.brokenCertificate;
            // Added after the good key, which therefore keeps index 0 in the comparison below.
            account.keys.push_back(broken);
        }
        processIn(h, account);

        const json keys = h.node(cardPath)["keys"];
        // An account without certificates must give an empty array, not a missing member.
        ASSERT_TRUE(keys.is_array());
        EXPECT_EQ(keys.size(), c.keys);
        if (c.withGoodKey) {
            EXPECT_EQ(keys[0], expectedKey(h.fake.model().account(accountId)->keys[0]));
        }
        const auto lines = h.logEntries(line);
        ASSERT_EQ(lines.size(), c.errorLine.empty() ? 0u : 1u);
        if (!c.errorLine.empty()) {
            // Only the beginning is compared. For the broken certificate the case fixes just the
            // common prefix and leaves the reason after it open.
            EXPECT_EQ(lines[0].text.substr(0, c.errorLine.size()), c.errorLine);
            EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_ERROR);
        }
        EXPECT_EQ(h.node(transactionPath)["state"], "done");
    }
}

TEST_F(EnrolmentTest, CommonNamesBecomeUtf8LabelsWhateverStringTypeTheyDeclare) {
    const std::string rene = "Ren\xC3\xA9";
    // U+FFFD in UTF-8, the usual substitute for bytes that are not valid UTF-8. In the BIT STRING
    // case the lone \xE9 before the space becomes this character, and the text around it survives.
    const std::string replacement = "\xEF\xBF\xBD";
    std::string longName;
    // Two bytes, 200 times: 400 bytes, well past the 255 that the last case is about.
    for (int i = 0; i < 200; ++i) longName += "\xC3\xA9";
    const struct {
        std::string name;
        int stringType;
        // Wide strings contain zero bytes, so the table passes their lengths: 8 bytes for four
        // two-byte characters, 20 for five four-byte ones. Without a length the text would end at
        // its first byte.
        std::string bytes;
        std::string label;
    } names[] = {
        {"Latin-1 in a TeletexString", V_ASN1_T61STRING, "Ren\xE9", rene},
        {"BMPString", V_ASN1_BMPSTRING, std::string("\0R\0e\0n\0\xE9", 8), rene},
        {"UniversalString beyond the BMP", V_ASN1_UNIVERSALSTRING,
         std::string("\0\0\0R\0\0\0e\0\0\0n\0\0\0\xE9\0\x01\xF5\x11", 20), rene + "\xF0\x9F\x94\x91"},
        // A type OpenSSL does not convert: its bytes are read as UTF-8.
        {"Latin-1 in a BIT STRING", V_ASN1_BIT_STRING, "Ren\xE9 D", "Ren" + replacement + " D"},
        {"UTF8String of more than 255 bytes", V_ASN1_UTF8STRING, longName, longName},
    };
    fake::FakeAccount account;
    account.id = accountId;
    // An ordinary key goes first, which shifts the special names by one: name i is found at key i
    // + 1.
    account.keys.push_back(fake::FakeKey{"", sharedKey(0)});
    for (const auto& n : names) {
        fake::FakeKey key("", sharedKey(1));
        key.certificate =
            fake::Certificate::withCommonNameOfType(*sharedKey(1), n.stringType, n.bytes).derBase64();
        account.keys.push_back(key);
    }
    ConnectorHarness h;
    processIn(h, account);

    EXPECT_EQ(h.node(transactionPath)["state"], "done") << h.text(transactionPath);
    const json keys = h.node(cardPath)["keys"];
    // Stops the test before the indexing below if a certificate was dropped; six keys are
    // expected, one ordinary and five special.
    ASSERT_EQ(keys.size(), 1 + std::size(names)) << h.text(cardPath);
    const auto served = h.fake.model().account(accountId)->keys;
    EXPECT_EQ(keys[0], expectedKey(served[0]));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        SCOPED_TRACE(names[i].name);
        // Only the label is replaced, so the string type of the name must not affect any other
        // member of the key.
        json expected = expectedKey(served[i + 1]);
        expected["label"] = names[i].label;
        EXPECT_EQ(keys[i + 1], expected);
    }
    EXPECT_EQ(h.node(readerPath)["card"], cardPath);
}

// Bad references, a bad answer and an unreadable reader all end in the same error, code 1. They
// differ in when they are noticed: a bad card reference before any request is sent, the others
// after the transaction has been accepted.
TEST_F(EnrolmentTest, InvalidProtocolDataEndsTheTransactionInError) {
    const json invalid = {{"code", 1}, {"description", "invalid protocol data"}};
    // Carries the provider's name without being a card of its own. Stored at both wrong paths, it
    // must come through unchanged.
    const json foreignNode = {{"provider", "/providers/Tavrel"}, {"keep", true}};
    const struct {
        std::string name;
        // Held as JSON, not as a string, so that a case can supply the number 5.
        json cardValue;          // the transaction's "card"
        std::string readerText;  // the reader node's stored text
        bool answerWithoutAccount;
        bool refusedBeforeRequests;
    } cases[] = {
        {"answer without account id", cardPath, R"({"name":"R"})", true, false},
        {"card below a card", "/cards/a/b", R"({"name":"R"})", false, true},
        {"card naming a reader", "/readers/x", R"({"name":"R"})", false, true},
        {"card that is no text", 5, R"({"name":"R"})", false, true},
        {"unreadable reader node", cardPath, "{broken", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorHarness h;
        h.fake.model().addAccount(*harness.fake.model().account(accountId));
        h.fake.model().addOneTimeToken(accountId, token);
        // Overrides the account id in the GET answer with null and leaves the polling itself
        // undisturbed.
        if (c.answerWithoutAccount)
            h.fake.model().addFault({"GET", accountPaths, 0, {}, "", {}, {}, json{{"accountID", nullptr}}});
        h.putText(readerPath, c.readerText);
        h.put(cardPath, card);
        h.put("/cards/a/b", foreignNode);
        h.put("/readers/x", foreignNode);
        json tx = transaction;
        // Only the reference inside the transaction varies; the card passed to the processor stays
        // valid, so a refusal must come from that reference.
        tx["card"] = c.cardValue;
        h.put(transactionPath, tx);

        const bool accepted =
            DataTransactionProcessor(h.context).processTransaction(transactionPath, card, tx);

        EXPECT_EQ(accepted, !c.refusedBeforeRequests) << "no card check may follow a refused transaction";
        // The faulty "card" value is kept as it was given, even the number, while the token is
        // dropped as in a successful run.
        EXPECT_EQ(h.node(transactionPath),
                  (json{{"card", c.cardValue}, {"error", invalid}, {"state", "error"}}));
        // The error is announced in each case, and nothing may be published after it.
        EXPECT_EQ(h.changes().back(), Change(transactionPath, "update"));
        EXPECT_EQ(h.node("/cards/a/b"), foreignNode);
        EXPECT_EQ(h.node("/readers/x"), foreignNode);
        if (c.refusedBeforeRequests) {
            EXPECT_TRUE(h.fake.model().requests().empty());
        }
        if (c.answerWithoutAccount) {
            EXPECT_EQ(h.node(cardPath), card) << "no card is written";
            EXPECT_EQ(h.logLines("[Quillora Tavrel Connector Subsystem] accountID is not set. ").size(), 1u);
        }
    }
}

}  // namespace
