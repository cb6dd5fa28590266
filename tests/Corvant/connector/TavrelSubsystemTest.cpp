#include <Poco/Exception.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Corvant/connector/TavrelNamedSubsystem.h"
#include "Corvant/connector/TavrelSubsystem.h"
#include "Corvant/connector/TavrelSubsystemConnector.h"
#include "Corvant/readers/VirtualCardManager.h"
#include "FakeSigningService.h"
#include "RecordingHandlers.h"
#include "TestCertificates.h"
#include "testing/subsystemtestbed/SubsystemTestBed.h"
#include "testing/support/freeLoopbackPort.h"

namespace subsystemtest {
namespace {

const std::string P = "/providers/Tavrel";
const std::string ownCard = R"({"accountData":{"accountId":"a1"},"provider":"/providers/Tavrel"})";
const std::string otherCard = R"({"accountData":{"accountId":"o1"},"provider":"/providers/Other"})";
const std::string connectorLine = "[Quillora Tavrel Connector Subsystem] ";

using Calls = std::vector<std::string>;

// Adds a connector whose store and announcements the test does not look at: an in-memory store,
// and nobody to announce to.
TavrelSubsystem& addConnectorAlone(testsupport::TestApplication& app) {
    const auto store = std::make_shared<LDB>();
    if (!store->open().ok()) throw std::runtime_error("no in-memory store");
    return app.add<TavrelSubsystem>(store, PublishFunction([](const std::string&, const std::string&) {}));
}

TEST(ConnectorStart, CreatesTheMissingBaseAndProviderNodesThenRefreshesTheProviderOnce) {
    const struct {
        const char* name;
        std::string provider;  // empty: the default connector
        std::map<std::string, std::string> keys;
        std::map<std::string, std::string> seeded;
        std::vector<std::string> created;
    } cases[] = {
        {"empty store", "", {}, {}, {"/providers", "/cards", "/readers", P}},
        {"cards already there", "", {}, {{"/cards", R"({"x":1})"}}, {"/providers", "/readers", P}},
        {"everything there",
         "",
         {},
         {{"/providers", "{}"}, {"/cards", "{}"}, {"/readers", ""}, {P, R"({"syncStatus":"synchronized"})"}},
         {}},
        {"named provider",
         "a",
         {{"a.name", "Alpha"}},
         {},
         {"/providers", "/cards", "/readers", "/providers/Alpha"}},
        {"named provider without a name", "a", {}, {}, {"/providers", "/cards", "/readers", P}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SubsystemTestBed bed;
        for (const auto& [key, value] : c.keys) bed.app.config().setString(key, value);
        TestSubscriber subscriber(bed.publisherPort);
        bed.app.add<RunAtStart>([&] {
            for (const auto& [path, value] : c.seeded) bed.write(path, value);
            subscriber.join(bed.publisher);
        });
        auto handlers = std::make_shared<RecordingHandlers>();
        TavrelSubsystem& connector = c.provider.empty() ? bed.addServerPart<TavrelSubsystem>()
                                                        : bed.addServerPart<TavrelNamedSubsystem>(c.provider);
        connector.setHandlers(handlers);
        const std::string provider = c.created.empty() ? P : c.created.back();
        std::atomic<bool> nodesBeforeRefresh{false};
        handlers->duringRefresh = [&] { nodesBeforeRefresh = bed.store()->Exists(provider); };

        bed.app.start();

        for (const auto& path : c.created) EXPECT_EQ(subscriber.next(), changedFrame(path, "creation"));
        ASSERT_TRUE(eventually([&] { return connector.is_available(); }));
        EXPECT_EQ(handlers->calls(), Calls{"refreshQuilloraInfo " + provider});
        EXPECT_TRUE(nodesBeforeRefresh);
        EXPECT_EQ(subscriber.drain(), std::vector<std::string>{});
        for (const std::string path : {"/providers", "/cards", "/readers", provider.c_str()}) {
            const auto seeded = c.seeded.find(path);
            EXPECT_EQ(bed.read(path), seeded == c.seeded.end() ? "{}" : seeded->second) << path;
        }
    }
}

// A started connector with recording handlers whose subscription has joined.
class ConnectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        connector.setHandlers(handlers);
        bed.app.start();
        ASSERT_TRUE(bed.joinSubsystem(connectorProcessing));
        // Available once its start-up body has announced the nodes it made; handling them logs too,
        // so the log starts afresh only once they have been handled.
        ASSERT_TRUE(eventually([this] { return connector.is_available(); }));
        ASSERT_TRUE(settle());
        bed.app.log().clear();
        handlers->clear();
        bed.write("/cards/c1", ownCard);
        bed.write("/cards/o1", otherCard);
    }

    bool settle() { return bed.settle({connectorProcessing}); }

    SubsystemTestBed bed;
    TavrelSubsystem& connector = bed.addServerPart<TavrelSubsystem>();
    std::shared_ptr<RecordingHandlers> handlers = std::make_shared<RecordingHandlers>();
};

TEST_F(ConnectorTest, EachNotificationReachesTheHandlerItsNodeCallsFor) {
    const std::string tx17 = "/cards/c1/data_transactions/17";
    const std::string sign5 = "/cards/c1/sign_transactions/5";
    const std::string reader = "/readers/R0";
    const Calls dataTransaction = {"processTransaction " + tx17 + " data_transactions " + P + " new",
                                   "checkAfterTransaction /cards/c1"};
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> writes;
        std::string subject, kind;
        Calls calls;
    } cases[] = {
        {"provider asks for a refresh",
         {{P, R"({"syncStatusCheckRequired":true})"}},
         P,
         "update",
         {"refreshQuilloraInfo " + P}},
        {"provider asks for nothing", {{P, R"({"syncStatusCheckRequired":false})"}}, P, "update", {}},
        {"provider flag as text", {{P, R"({"syncStatusCheckRequired":"true"})"}}, P, "update", {}},
        {"provider created", {{P, R"({"syncStatusCheckRequired":true})"}}, P, "creation", {}},
        {"longer name with the provider path as prefix", {}, P + "X", "update", {"refreshQuilloraInfo " + P}},
        {"reader holds own card",
         {{reader, R"({"card":"/cards/c1","name":"R0"})"}},
         reader,
         "update",
         {"markCardForCheck /cards/c1"}},
        {"reader holds other provider's card",
         {{reader, R"({"card":"/cards/o1","name":"R0"})"}},
         reader,
         "update",
         {"markCardForCheck /cards/o1"}},
        {"reader holds nothing", {{reader, R"({"card":"","name":"R0"})"}}, reader, "update", {}},
        {"reader holds a card that is gone",
         {{reader, R"({"card":"/cards/gone","name":"R0"})"}},
         reader,
         "update",
         {}},
        {"own card asks for a check",
         {{"/cards/c1", R"({"provider":"/providers/Tavrel","syncStatusCheckRequired":true})"}},
         "/cards/c1",
         "update",
         {"checkAccount /cards/c1"}},
        {"other provider's card asks for a check",
         {{"/cards/o1", R"({"provider":"/providers/Other","syncStatusCheckRequired":true})"}},
         "/cards/o1",
         "update",
         {}},
        {"own card without the flag", {{"/cards/c1", ownCard}}, "/cards/c1", "update", {}},
        {"new data transaction",
         {{tx17, R"({"authorization":"tok","card":"/cards/c1","state":"new"})"}},
         tx17,
         "creation",
         dataTransaction},
        {"data transaction updated, still new", {}, tx17, "update", dataTransaction},
        {"new sign transaction",
         {{sign5, R"({"authorization":"tok","card":"/cards/c1","state":"new"})"}},
         sign5,
         "creation",
         {"processTransaction " + sign5 + " sign_transactions " + P + " new"}},
        {"transaction processing",
         {{sign5, R"({"card":"/cards/c1","state":"processing"})"}},
         sign5,
         "update",
         {}},
        {"transaction done", {{tx17, R"({"card":"/cards/c1","state":"done"})"}}, tx17, "update", {}},
        {"transaction of other provider's card",
         {{"/cards/o1/data_transactions/3", R"({"authorization":"tok","card":"/cards/o1","state":"new"})"}},
         "/cards/o1/data_transactions/3",
         "creation",
         {}},
        {"node below a card that is no transaction",
         {{"/cards/c1/signatures/3", R"({"card":"/cards/c1","state":"new"})"}},
         "/cards/c1/signatures/3",
         "creation",
         {}},
        {"new transaction removed",
         {{"/cards/c1/data_transactions/18", R"({"card":"/cards/c1","state":"new"})"}},
         "/cards/c1/data_transactions/18",
         "removal",
         {}},
        {"provider removed", {{P, R"({"syncStatusCheckRequired":true})"}}, P, "removal", {}},
        {"card removed", {}, "/cards/c1", "removal", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, value] : c.writes) bed.write(path, value);
        bed.publish(c.subject, c.kind);
        ASSERT_TRUE(settle());
        EXPECT_EQ(handlers->calls(), c.calls);
        handlers->clear();
    }
}

TEST_F(ConnectorTest, FailuresAreLoggedWithoutTheTokenAndLeaveTheNodeAsItWas) {
    const std::string toMissingCard = R"({"authorization":"tok","card":"/cards/nope","state":"new"})";
    bed.write("/cards/c1/data_transactions/20", toMissingCard);
    bed.write("/cards/c1/data_transactions/21", R"({"authorization":"tok","state":"new"})");
    bed.publish("/cards/c1/data_transactions/20", "creation");
    bed.publish("/cards/c1/data_transactions/21", "creation");
    bed.publish("/cards/c1/data_transactions/22", "creation");
    ASSERT_TRUE(settle());

    const auto critical = bed.app.log().atPriority(Poco::Message::PRIO_CRITICAL);
    std::vector<std::string> criticalLines;
    for (const auto& entry : critical) criticalLines.push_back(entry.text);
    EXPECT_EQ(criticalLines, (std::vector<std::string>{
                                 connectorLine + "database read error /cards/nope",
                                 connectorLine + R"(no such card {"authorization":"***","state":"new"})",
                                 connectorLine + "database read error /cards/c1/data_transactions/22",
                             }));
    EXPECT_EQ(bed.logLines(connectorLine + "action resp"),
              (std::vector<std::string>{
                  connectorLine + R"(action resp {"authorization":"***","card":"/cards/nope","state":"new"})",
                  connectorLine + R"(action resp {"authorization":"***","state":"new"})"}));
    EXPECT_EQ(bed.read("/cards/c1/data_transactions/20"), toMissingCard);
    EXPECT_EQ(handlers->calls(), Calls{});
    EXPECT_EQ(bed.logLines("tok"), std::vector<std::string>{});
}

TEST_F(ConnectorTest, ABadNotificationEndsOnlyItsOwnHandling) {
    bed.write("/readers/R1", R"({"card":5})");
    bed.write("/cards/c1/sign_transactions/9", R"({"card":"/cards/c1","state":"new"})");
    bed.write("/cards/c1/sign_transactions/10", R"({"card":["/cards/c1"],"state":"new"})");
    const std::string handled = changedFrame("/cards/c1/sign_transactions/9", "creation");
    const std::string jsonError =
        connectorLine + "TavrelSubsystem::Connector::processNotificationImpl json exception: ";
    const struct {
        const char* name;
        std::string notification;
    } cases[] = {
        {"no JSON", "garbage"},
        {"no params", R"({"jsonrpc":"2.0","method":"changed"})"},
        {"subject no string", R"({"params":{"subject":7,"typeOfChange":"update"}})"},
        {"kind missing", R"({"params":{"subject":"/cards/c1"}})"},
        {"reader's card no string", changedFrame("/readers/R1", "update")},
        {"reader node unreadable", changedFrame("/readers/none", "update")},
        {"transaction's card no string", changedFrame("/cards/c1/sign_transactions/10", "creation")},
    };
    TavrelSubsystem::Connector own(&connector);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bed.app.log().clear();
        handlers->clear();
        own.processNotificationImpl(c.notification);
        own.processNotificationImpl(handled);
        EXPECT_EQ(bed.logLines(jsonError).size(), 1u);
        EXPECT_EQ(handlers->count("processTransaction"), 1u);
    }
}

// The nodes that outlive a stop: the store drops every node three levels down and below.
std::map<std::string, std::string> lastingNodes(LDB& store) {
    std::map<std::string, std::string> nodes;
    const auto keys = store.listKeysStarting("/");
    for (const auto& key : *keys) {
        if (std::count(key.begin(), key.end(), '/') >= 3) continue;
        std::string value;
        store.Read(key, value);
        nodes[key] = value;
    }
    return nodes;
}

TEST(ConnectorStop, WaitsForTheStartUpBodyAndTheHandlerInHandThenDropsTheQueue) {
    SubsystemTestBed bed;
    TestSubscriber subscriber(bed.publisherPort);
    bed.app.add<RunAtStart>([&] {
        bed.write("/cards/c1", ownCard);
        subscriber.join(bed.publisher);
    });
    auto handlers = std::make_shared<RecordingHandlers>();
    std::atomic<bool> refreshEntered{false}, refreshReleased{false}, refreshEnded{false},
        transactionEntered{false}, transactionEnded{false};
    handlers->duringRefresh = [&] {
        refreshEntered = true;
        eventually([&] { return refreshReleased.load(); });
        refreshEnded = true;
    };
    // The first transaction stays in hand until the stop has dropped the queue behind it.
    handlers->duringTransaction = [&] {
        transactionEntered = true;
        eventually([&] { return !bed.logLines(connectorLine + "queued notifications dropped.").empty(); });
        transactionEnded = true;
    };
    TavrelSubsystem& connector = bed.addServerPart<TavrelSubsystem>();
    connector.setHandlers(handlers);
    bed.app.start();
    ASSERT_TRUE(bed.joinSubsystem(connectorProcessing));
    for (const std::string n : {"1", "2", "3"}) {
        bed.write("/cards/c1/sign_transactions/" + n, R"({"card":"/cards/c1","state":"new"})");
        bed.publish("/cards/c1/sign_transactions/" + n, "creation");
    }
    // The start-up body has written its nodes once it refreshes: what it wrote before the stop is
    // no change of the stop's.
    ASSERT_TRUE(eventually([&] { return transactionEntered && refreshEntered; }));
    subscriber.upToNow(bed.publisher);
    const auto nodesBefore = lastingNodes(*bed.store());

    // The start-up refresh goes on for another second while the stop begins.
    std::thread release([&] {
        std::this_thread::sleep_for(1s);
        refreshReleased = true;
    });
    bed.app.stop();
    release.join();

    EXPECT_TRUE(refreshEnded);
    EXPECT_TRUE(transactionEnded);
    EXPECT_FALSE(connector.is_available());
    EXPECT_EQ(subscriber.upToNow(bed.publisher),
              std::vector<std::string>{changedFrame("/SHUTDOWN", "creation")});
    EXPECT_EQ(lastingNodes(*bed.store()), nodesBefore);
    // Both blocked calls ended; nothing queued behind the first transaction was handled.
    auto calls = handlers->calls();
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls,
              (Calls{"processTransaction /cards/c1/sign_transactions/1 sign_transactions " + P + " new",
                     "refreshQuilloraInfo " + P}));
}

TEST(ConnectorTlsStart, TwoHttpsProvidersStartTogetherWithoutTouchingTheProcessWideTlsContext) {
    SubsystemTestBed bed;
    const fake::TestCertificates certificates(bed.app.workingDirectory().string());
    fake::FakeSigningService service(
        fake::FakeSigningService::Tls{certificates.serverCertFile(), certificates.serverKeyFile()});
    bed.app.config().setString("openSSL.client.caConfig", certificates.caFile());
    const std::vector<std::string> providers{"a", "b"};
    std::vector<TavrelSubsystem*> connectors;
    for (const std::string& provider : providers) {
        bed.app.config().setString(provider + ".uri",
                                   "https://localhost:" + std::to_string(service.port()) + "/");
        bed.app.config().setString(provider + ".name", provider);
        connectors.push_back(&bed.addServerPart<TavrelNamedSubsystem>(provider));
    }

    // Another user of the TLS layer in the process: it has set the process-wide client context and
    // opens sessions with it, reading its settings, all through the connectors' start.
    Poco::Net::SSLManager& tls = Poco::Net::SSLManager::instance();
    const auto ownContext =
        Poco::makeAuto<Poco::Net::Context>(Poco::Net::Context::TLS_CLIENT_USE, Poco::Net::Context::Params());
    tls.initializeClient(nullptr, Poco::makeShared<Poco::Net::RejectCertificateHandler>(false), ownContext);
    std::atomic<bool> readOnce{false}, started{false}, sawOtherSettings{false};
    std::thread otherUser([&] {
        while (!started) {
            const Poco::Net::Context::Ptr context = tls.defaultClientContext();
            if (context->verificationMode() != Poco::Net::Context::VERIFY_RELAXED) sawOtherSettings = true;
            readOnce = true;
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(eventually([&] { return readOnce.load(); }));

    // The connectors start one after the other on this thread: the first one's start-up body may be
    // opening its session while the second one starts. A start that fails reports itself once the
    // other user has stopped.
    try {
        bed.app.start();
    } catch (...) {
        started = true;
        otherUser.join();
        throw;
    }
    for (const TavrelSubsystem* connector : connectors)
        EXPECT_TRUE(eventually([connector] { return connector->is_available(); }));
    started = true;
    otherUser.join();

    EXPECT_FALSE(sawOtherSettings);
    EXPECT_EQ(tls.defaultClientContext(), ownContext);
    for (const std::string& provider : providers) {
        const auto node = nlohmann::json::parse(bed.read("/providers/" + provider), nullptr, false);
        EXPECT_EQ(node.value("syncStatus", ""), "synchronized") << provider << ": " << node.dump();
    }
    EXPECT_EQ(service.model().requests("GET", "/Quillora/").size(), providers.size());
}

TEST(ConnectorAndManager, EachSkipsAnOverlongFrameAndHandlesTheNextOne) {
    SubsystemTestBed bed;
    bed.addServerPart<VirtualCardManager>();
    bed.addServerPart<TavrelSubsystem>();
    bed.app.start();
    ASSERT_TRUE(bed.joinSubsystem(managerProcessing));
    ASSERT_TRUE(bed.joinSubsystem(connectorProcessing));

    const std::string longSubject = "/cards/" + std::string(2 * 1024 * 1024, 'x');
    bed.publish(longSubject, "update");
    ASSERT_TRUE(bed.settle({connectorProcessing, managerProcessing}));

    const std::string size = std::to_string(changedFrame(longSubject, "update").size());
    for (const std::string subsystem :
         {"Quillora Tavrel Connector Subsystem", "Quillora Virtual Card Manager"}) {
        const auto skipped = bed.app.log().matching("[" + subsystem + "] notification frame skipped");
        ASSERT_EQ(skipped.size(), 1u) << subsystem;
        EXPECT_EQ(skipped[0].text, "[" + subsystem + "] notification frame skipped (" + size + " bytes)");
        EXPECT_EQ(skipped[0].priority, Poco::Message::PRIO_WARNING);
    }
}

TEST(ConnectorServiceAddress, APlainHttpAddressOffThisMachineIsWarnedAboutWithoutItsUserInformation) {
    const struct {
        const char* uri;  // nullptr: not configured
        std::vector<std::string> warnings;
    } cases[] = {
        {"http://example.invalid/", {"http://example.invalid/"}},
        {"http://user:secret@example.invalid:8080/api/", {"http://example.invalid:8080/api/"}},
        {"http://127.0.0.1:1/", {}},
        {"http://[::1]:8080/", {}},
        {"http://localhost:8080/", {}},
        {"https://example.invalid/", {}},
        {nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri ? c.uri : "default");
        testsupport::TestApplication app;
        const TavrelSubsystem& connector = addConnectorAlone(app);
        app.config().setInt("publisher.port", testsupport::freeLoopbackPort());
        if (c.uri) app.config().setString("tavrel.uri", c.uri);
        app.start();
        // The start-up body reaches for the service on a thread of its own and logs the address
        // it uses: the log is complete once it has run.
        ASSERT_TRUE(eventually([&] { return connector.is_available(); }));
        std::vector<std::string> expected;
        for (const auto& address : c.warnings)
            expected.push_back(connectorLine + "service address without TLS: " + address);
        std::vector<std::string> warnings;
        for (const auto& entry : app.log().atPriority(Poco::Message::PRIO_WARNING))
            warnings.push_back(entry.text);
        EXPECT_EQ(warnings, expected);
        EXPECT_TRUE(app.log().matching("secret").empty());
    }
}

TEST(ConnectorServiceAddress, SessionsGoToTheConfiguredAddressOnceItIsKnown) {
    EXPECT_THROW(TavrelSubsystem(nullptr, nullptr).getHTTPSession(), Poco::IllegalStateException);

    const struct {
        const char* uri;
        std::string host;
        int port;
        bool tls;
    } cases[] = {
        {"http://127.0.0.1:8080/", "127.0.0.1", 8080, false},
        {"https://example.invalid:8443/api/", "example.invalid", 8443, true},
        {nullptr, "tavrel.invalid", 443, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri ? c.uri : "default");
        testsupport::TestApplication app;
        TavrelSubsystem& connector = addConnectorAlone(app);
        app.config().setInt("publisher.port", testsupport::freeLoopbackPort());
        if (c.uri) app.config().setString("tavrel.uri", c.uri);
        app.start();
        const auto session = connector.getHTTPSession();
        ASSERT_TRUE(session);
        EXPECT_EQ(session->getHost(), c.host);
        EXPECT_EQ(session->getPort(), c.port);
        EXPECT_EQ(dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) != nullptr, c.tls);
    }
}

}  // namespace
}  // namespace subsystemtest
