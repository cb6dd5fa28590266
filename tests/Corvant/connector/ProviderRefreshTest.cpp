/*
 * Checks how a refresh rewrites the stored provider node from a service's information and its CA
 * certificate list. The tests store a node, run one refresh against a fake service or a closed
 * port, and compare the node, the published changes and the requests made. Between them they cover
 * a service that cannot be reached, a full success, the decision whether to fetch the list, and a
 * failure of either request.
 */
#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include "ConnectorHarness.h"
#include "Corvant/connector/ProviderRefresh.h"

namespace {

using namespace connectortest;

const std::string providerPath = "/providers/Tavrel";

// The revision 3 in this list differs on purpose from the 1 that the service information reports:
// the tests expect 1 in the node, so the stored revision comes from the information and not from
// the list.
json fakeCaList() {
    return {
        {"revision", 3},
        {"certificates",
         json::array(
             {{{"id", "ca-1"}, {"label", "Test CA"}, {"certificateType", 2}, {"value", "TUlJQ0F0ZXN0"}}})}};
}

TEST(ProviderRefreshTest, UnreachableServiceOrBrokenSessionRecordsTheFailure) {
    const unsigned short port = closedPort();
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/";
    // The expected text is taken from Poco by parsing the same malformed address that one case
    // uses as its proxy, so it follows the library's own wording. If Poco accepted the address the
    // string would stay empty, and the assertion below would stop the test.
    std::string proxyFailure;
    try {
        Poco::URI("http://[::1");
    } catch (const Poco::Exception& e) {
        proxyFailure = e.displayText();
    }
    ASSERT_FALSE(proxyFailure.empty());
    // Each EF BF BD is U+FFFD, the replacement character, in UTF-8. The literal is split before
    // "czenie" because c is a hex digit and would otherwise be read as part of the escape in front
    // of it.
    const std::string refused = "{\"address\":\"" + address +
                                "\",\"syncError\":{\"code\":-1,\"description\":\"[1] NetException "
                                "Po\xEF\xBF\xBD\xEF\xBF\xBD"
                                "czenie odrzucone\"},\"syncStatus\":\"sync_error\"}";
    const struct {
        std::string uri;
        std::vector<std::string> proxies;
        std::string node;
    } cases[] = {
        {address, {}, refused},
        // Credentials of the address never reach the node, which every local client can read.
        {"http://u:pw@127.0.0.1:" + std::to_string(port) + "/", {}, refused},
        {address,
         {"http://[::1"},
         json{{"address", address},
              {"syncError", {{"code", -1}, {"description", proxyFailure}}},
              {"syncStatus", "sync_error"}}
             .dump()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri + " " + (c.proxies.empty() ? "" : c.proxies.front()));
        ConnectorHarness harness(c.uri, c.proxies);
        // Starting from an empty object means that whatever the node holds afterwards was written
        // by the refresh.
        harness.putText(providerPath, "{}");
        ProviderRefresh(harness.context).refreshQuilloraInfo();
        EXPECT_EQ(harness.text(providerPath), c.node);
        EXPECT_EQ(harness.changes(), (std::vector<Change>{{providerPath, "update"}}));
    }
}

TEST(ProviderRefreshTest, ReachableServiceReplacesTheNodeWithItsInformationAndCaList) {
    ConnectorHarness harness;
    harness.fake.model().setCaCertificates(fakeCaList());
    // The node is replaced, not merged: foo and the old syncError must both be gone afterwards. It
    // stores no certificates, so the list is fetched as well.
    harness.put(providerPath, {{"foo", 1}, {"syncStatus", "sync_error"}, {"syncError", {{"code", -1}}}});

    ProviderRefresh(harness.context).refreshQuilloraInfo();

    const json expected = {{"name", "Tavrel"},
                           {"version", "1.0"},
                           {"caCertificatesRevision", 1},
                           {"caCertificatesPath", "/Quillora/tua/ca-certificates"},
                           {"maxHashCount", 16},
                           {"certificates", fakeCaList()["certificates"]},
                           {"address", "http://127.0.0.1:" + std::to_string(harness.fake.port()) + "/"},
                           {"syncStatus", "synchronized"}};
    EXPECT_EQ(harness.text(providerPath), expected.dump());
    EXPECT_EQ(harness.changes(), (std::vector<Change>{{providerPath, "update"}}));
}

TEST(ProviderRefreshTest, CaListIsFetchedOnlyWhenItsRevisionMovedOnOrNoneIsStored) {
    // The service reports revision 1. A stored 1 or 5 is not behind it, so stored certificates are
    // kept; a stored 0 is behind it and the list is fetched. Without stored certificates the list
    // is fetched even at an equal revision.
    const struct {
        std::string name;
        int storedRevision;
        bool storedCertificates;
        std::size_t caRequests;
    } cases[] = {
        {"same revision, certificates stored", 1, true, 0},
        {"lower service revision, certificates stored", 5, true, 0},
        {"same revision, no certificates", 1, false, 1},
        {"higher service revision", 0, true, 1},
    };
    // An id that the fake's list does not contain shows which of the two lists ended up in the
    // node.
    const json storedCertificates = json::array({{{"id", "old"}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectorHarness harness;
        harness.fake.model().setCaCertificates(fakeCaList());
        json stored = {{"caCertificatesRevision", c.storedRevision}, {"syncStatusCheckRequired", true}};
        if (c.storedCertificates) stored["certificates"] = storedCertificates;
        harness.put(providerPath, stored);

        ProviderRefresh(harness.context).refreshQuilloraInfo();

        EXPECT_EQ(harness.requestCount("GET", "/Quillora/"), 1u);
        EXPECT_EQ(harness.requestCount("GET", "/Quillora/tua/ca-certificates"), c.caRequests);
        const json node = harness.node(providerPath);
        EXPECT_EQ(node["certificates"], c.caRequests ? fakeCaList()["certificates"] : storedCertificates);
        EXPECT_EQ(node["syncStatus"], "synchronized");
        // A successful refresh drops the flag altogether, whereas a failed one, in the next test,
        // leaves it in the node as false.
        EXPECT_FALSE(node.contains("syncStatusCheckRequired"));
    }
}

TEST(ProviderRefreshTest, FailedRequestKeepsWhatItMustAndClearsTheRefreshRequest) {
    ConnectorHarness harness;
    // A node with all the information members, an older version than the fake's 1.0 and an empty
    // certificate list, so that any overwriting by the failed refresh would show.
    const json complete = {{"name", "Tavrel"},
                           {"version", "0.9"},
                           {"caCertificatesRevision", 1},
                           {"caCertificatesPath", "/x"},
                           {"maxHashCount", 4},
                           {"certificates", json::array()},
                           {"syncStatusCheckRequired", true}};

    // The CA list fails after the information came: the new information stays, no certificates.
    harness.put(providerPath, {{"caCertificatesRevision", 0}});
    harness.fake.model().addFault({"GET", "/Quillora/tua/ca-certificates", 0, 500, "", {}, {}, {}});
    ProviderRefresh(harness.context).refreshQuilloraInfo();
    json node = harness.node(providerPath);
    EXPECT_EQ(node["version"], "1.0");
    EXPECT_EQ(node["syncStatus"], "sync_error");
    EXPECT_EQ(node["syncError"], (json{{"code", -1}, {"description", "[1] [500] Internal Server Error"}}));
    EXPECT_FALSE(node.contains("certificates"));

    // The information fails: the stored node stays, and the request flag is cleared.
    harness.fake.model().clearFaults();
    harness.fake.model().addFault({"GET", "/Quillora/", 0, 503, "", {}, {}, {}});
    harness.put(providerPath, complete);
    ProviderRefresh(harness.context).refreshQuilloraInfo();
    node = harness.node(providerPath);
    json expected = complete;
    expected["syncStatusCheckRequired"] = false;
    expected["address"] = "http://127.0.0.1:" + std::to_string(harness.fake.port()) + "/";
    expected["syncStatus"] = "sync_error";
    expected["syncError"] = {{"code", -1}, {"description", "[1] [503] Service Unavailable"}};
    EXPECT_EQ(node, expected);
    // One update for each of the two refreshes, though both failed; the two puts of the test
    // itself are not counted as changes.
    EXPECT_EQ(harness.changes().size(), 2u);
}

}  // namespace
