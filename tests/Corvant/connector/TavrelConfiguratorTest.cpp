#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/Util/MapConfiguration.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Corvant/connector/TavrelConfigurator.h"

namespace {

struct Expected {
    int publisherPort = 9924;
    int serverPort = 0;
    std::string uri = "https://tavrel.invalid/";
    int delayFirst = 3000;
    int delayNext = 1000;
    bool propagate = false;
    bool active = true;
    std::string protocol = "default";
    std::string name = "Tavrel";
};

Poco::AutoPtr<Poco::Util::MapConfiguration> configurationOf(const std::map<std::string, std::string>& keys) {
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    for (const auto& [key, value] : keys) config->setString(key, value);
    return config;
}

void expectMembers(const TavrelConfigurator& configurator, const Expected& expected) {
    EXPECT_EQ(configurator.publisherPort, expected.publisherPort);
    EXPECT_EQ(configurator.serverPort, expected.serverPort);
    EXPECT_EQ(configurator.uri.toString(), expected.uri);
    EXPECT_EQ(configurator.delayFirst, expected.delayFirst);
    EXPECT_EQ(configurator.delayNext, expected.delayNext);
    EXPECT_EQ(configurator.propagateTransactionError, expected.propagate);
    EXPECT_EQ(configurator.active, expected.active);
    EXPECT_EQ(configurator.protocol, expected.protocol);
    EXPECT_EQ(configurator.name, expected.name);
}

TEST(TavrelConfigurator, ReadsItsProvidersKeysWithTheirDefaults) {
    const std::map<std::string, std::string> twoProviders = {
        {"p1.uri", "http://127.0.0.1:8080/"}, {"p1.name", "Alpha"}, {"p1.transaction.delay.first", "5"},
        {"p2.uri", "https://other.invalid/"}, {"p2.name", "Beta"},  {"p2.active", "false"}};
    Expected p1Changes;
    p1Changes.uri = "http://127.0.0.1:8080/";
    p1Changes.name = "Alpha";
    p1Changes.delayFirst = 5;
    Expected ports;
    ports.serverPort = 40001;
    ports.publisherPort = 40002;
    Expected lowBits;
    lowBits.delayFirst = 4464;
    Expected allSet;
    allSet.uri = "http://10.0.0.7:81/api/";
    allSet.delayFirst = 1;
    allSet.delayNext = 65535;
    allSet.propagate = true;
    allSet.active = false;
    allSet.protocol = "other";
    allSet.name = "Gamma";

    const struct {
        const char* name;
        std::map<std::string, std::string> keys;
        std::string prefix;
        Expected expected;
    } cases[] = {
        {"empty configuration", {}, "p1", Expected()},
        {"ports", {{"Corvant.port", "40001"}, {"publisher.port", "40002"}}, "p1", ports},
        {"keys of p1, read as p1", twoProviders, "p1", p1Changes},
        {"keys of p1 and p2, read as p3", twoProviders, "p3", Expected()},
        {"delay keeps its low 16 bits", {{"p1.transaction.delay.first", "70000"}}, "p1", lowBits},
        {"every key",
         {{"p1.uri", "http://10.0.0.7:81/api/"},
          {"p1.transaction.delay.first", "1"},
          {"p1.transaction.delay.next", "-1"},
          {"p1.connector.propagateTransactionError", "true"},
          {"p1.active", "false"},
          {"p1.protocol", "other"},
          {"p1.name", "Gamma"}},
         "p1",
         allSet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TavrelConfigurator configurator(c.prefix);
        configurator.configure(configurationOf(c.keys).get());
        expectMembers(configurator, c.expected);
        EXPECT_EQ(configurator.prefix, c.prefix);
    }

    // A second provider's keys are its own, while the ports are shared.
    TavrelConfigurator p2("p2");
    p2.configure(configurationOf(twoProviders).get());
    EXPECT_EQ(p2.name, "Beta");
    EXPECT_FALSE(p2.active);
    EXPECT_EQ(p2.delayFirst, 3000);
}

TEST(TavrelConfigurator, TheDefaultServiceAddressIsHttpsOnPort443) {
    TavrelConfigurator configurator;
    configurator.configure(configurationOf({}).get());
    EXPECT_EQ(configurator.uri.getScheme(), "https");
    EXPECT_EQ(configurator.uri.getPort(), 443);
    EXPECT_EQ(configurator.uri.getPath(), "/");
    EXPECT_EQ(configurator.prefix, "");
}

TEST(TavrelConfigurator, AnUnreadableValueStopsTheReadingWhereItIs) {
    const struct {
        const char* name;
        std::map<std::string, std::string> keys;
        Expected kept;
    } cases[] = {
        {"delay that is no number",
         {{"p1.uri", "http://127.0.0.1:1/"},
          {"p1.connector.propagateTransactionError", "true"},
          {"p1.transaction.delay.first", "abc"},
          {"p1.transaction.delay.next", "7"},
          {"p1.name", "Late"}},
         [] {
             Expected e;
             e.uri = "http://127.0.0.1:1/";
             e.propagate = true;
             return e;
         }()},
        {"switch that is no bool",
         {{"p1.connector.propagateTransactionError", "maybe"}, {"p1.name", "Late"}},
         Expected()},
        {"address that is no URI",
         {{"p1.uri", "http://[::1/"}, {"p1.name", "Late"}},
         [] {
             Expected e;
             e.uri = "";
             return e;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TavrelConfigurator configurator("p1");
        EXPECT_THROW(configurator.configure(configurationOf(c.keys).get()), Poco::SyntaxException);
        expectMembers(configurator, c.kept);
    }
}

TEST(TavrelConfigurator, ANullConfigurationIsRefusedByName) {
    TavrelConfigurator configurator("p1");
    try {
        configurator.configure(nullptr);
        FAIL() << "no exception";
    } catch (const Poco::NullPointerException& e) {
        EXPECT_EQ(e.message(), "pConfig");
    }
}

}  // namespace
