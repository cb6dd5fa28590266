#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Util/MapConfiguration.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "Corvant/tavrel/GetServiceInfo.h"
#include "Corvant/tavrel/ServiceSessionFactory.h"
#include "Corvant/tavrel/TavrelProcess.h"
#include "Corvant/tavrel/withoutUserInfo.h"
#include "FakeSigningService.h"
#include "TestCertificates.h"
#include "TransportTestSupport.h"

using namespace tavrel;

namespace {

class FixedProxies : public ProxyResolver {
public:
    explicit FixedProxies(std::optional<std::vector<std::string>> proxies) : proxies(std::move(proxies)) {}
    std::optional<std::vector<std::string>> proxiesFor(const std::string&) const override { return proxies; }

private:
    std::optional<std::vector<std::string>> proxies;
};

// Answers fixed proxies and remembers the address it was asked about.
class RecordingProxies : public ProxyResolver {
public:
    explicit RecordingProxies(std::vector<std::string> proxies) : proxies(std::move(proxies)) {}
    std::optional<std::vector<std::string>> proxiesFor(const std::string& uri) const override {
        asked.push_back(uri);
        return proxies;
    }
    mutable std::vector<std::string> asked;

private:
    std::vector<std::string> proxies;
};

std::string uriOn(const std::string& scheme, const std::string& host, unsigned short port) {
    return scheme + "://" + host + ":" + std::to_string(port) + "/";
}

class ServiceSessionFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearProxyEnvironment();
        ignoreBrokenPipes();
    }

    ServiceSessionFactory factory(const std::string& uri, std::optional<std::vector<std::string>> proxies) {
        return ServiceSessionFactory(Poco::URI(uri), connectorName, *config,
                                     std::make_shared<FixedProxies>(std::move(proxies)));
    }

    ErrorPair getInfo(Poco::Net::HTTPClientSession& session) {
        session.setTimeout(Poco::Timespan(10, 0));
        GetServiceInfo request;
        QuilloraInfo info;
        return tavrelProcess(session, logger, connectorName, request, info);
    }

    Poco::AutoPtr<Poco::Util::MapConfiguration> config = Poco::makeAuto<Poco::Util::MapConfiguration>();
    Poco::AutoPtr<CapturingChannel> log;
    Poco::Logger& logger = capturingLogger("ServiceSessionFactoryTest", log);
};

TEST_F(ServiceSessionFactoryTest, LastHttpProxyOfTheListCarriesTheRequest) {
    fake::FakeSigningService proxy;
    const unsigned short closed = closedPort();
    const std::string service = uriOn("http", "127.0.0.1", closed);
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
    auto sessions = factory(service, std::vector<std::string>{"http://127.0.0.2:1", proxyUrl, "direct://"});

    const auto session = sessions.getHTTPSession(logger);
    EXPECT_EQ(getErrCode(getInfo(*session)), tavrel_ok);

    const auto requests = proxy.model().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "http://127.0.0.1:" + std::to_string(closed) + "/Quillora/");
    EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] selected http://127.0.0.2:1"));
    EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] selected " + proxyUrl));
    EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] using system proxy for: [" + service +
                                  "] [127.0.0.1:" + std::to_string(proxy.port()) + "]"));
}

TEST_F(ServiceSessionFactoryTest, CredentialsInTheAddressesAreNeitherLoggedNorHandedOn) {
    fake::FakeSigningService proxy;
    const unsigned short closed = closedPort();
    const std::string service = uriOn("http", "127.0.0.1", closed);
    const std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.port());
    const auto resolver = std::make_shared<RecordingProxies>(std::vector<std::string>{
        "socks5://sockuser:secret3@127.0.0.1:1", "http://proxyuser:secret2@" + proxyAddress});
    ServiceSessionFactory sessions(Poco::URI("http://user:secret1@127.0.0.1:" + std::to_string(closed) + "/"),
                                   connectorName, *config, resolver);

    const auto session = sessions.getHTTPSession(logger);
    EXPECT_EQ(getErrCode(getInfo(*session)), tavrel_ok);

    EXPECT_EQ(resolver->asked, std::vector<std::string>{service});
    ASSERT_EQ(proxy.model().requests().size(), 1u);
    EXPECT_EQ(proxy.model().requests()[0].target, service + "Quillora/");
    EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] skipped socks5://127.0.0.1:1"));
    EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] selected http://" + proxyAddress));
    EXPECT_TRUE(hasLine(
        *log, "[" + connectorName + "] using system proxy for: [" + service + "] [" + proxyAddress + "]"));
    EXPECT_TRUE(log->matching("secret").empty());
}

TEST(WithoutUserInfo, LeavesOutTheCredentialsOfTheAuthorityOnly) {
    const struct {
        const char* address;
        const char* logged;
    } cases[] = {
        {"https://user:pass@host/", "https://host/"},
        {"https://user@host:8443/a", "https://host:8443/a"},
        {"https://user:p@ss@host?q#f", "https://host?q#f"},
        {"http://host/path@not-a-user", "http://host/path@not-a-user"},
        {"http://host", "http://host"},
        {"direct://", "direct://"},
        {"not an address@all", "not an address@all"},
    };
    for (const auto& c : cases) EXPECT_EQ(withoutUserInfo(c.address), c.logged) << c.address;
}

TEST_F(ServiceSessionFactoryTest, ProxyListDecidesTheSessionsProxy) {
    const std::string service = "http://service.invalid:8080/base/x";
    struct Case {
        const char* what;
        std::optional<std::vector<std::string>> proxies;
        std::string host;
        unsigned short port;
        std::string line;
    };
    const std::string notUsed = "[" + connectorName + "] system proxy not used for: [" + service + "]";
    const Case cases[] = {
        {"direct only", std::vector<std::string>{"direct://"}, "", 0, notUsed},
        {"socks only", std::vector<std::string>{"socks5://127.0.0.1:1"}, "", 0,
         "[" + connectorName + "] skipped socks5://127.0.0.1:1"},
        {"no port", std::vector<std::string>{"http://proxy.invalid"}, "proxy.invalid", 80,
         "[" + connectorName + "] using system proxy for: [" + service + "] [proxy.invalid:80]"},
        {"empty list", std::vector<std::string>{}, "", 0, notUsed},
        {"no factory", std::nullopt, "", 0, "[" + connectorName + "] px_proxy_factory_new failed"},
    };
    for (const Case& c : cases) {
        takeLines(*log);
        auto sessions = factory(service, c.proxies);
        const auto session = sessions.getHTTPSession(logger);
        ASSERT_TRUE(session) << c.what;
        EXPECT_EQ(session->getHost(), "service.invalid") << c.what;
        EXPECT_EQ(session->getPort(), 8080) << c.what;
        EXPECT_EQ(session->getProxyHost(), c.host) << c.what;
        EXPECT_TRUE(hasLine(*log, c.line)) << c.what;
        if (c.host.empty()) {
            EXPECT_TRUE(hasLine(*log, notUsed)) << c.what;
        } else {
            EXPECT_EQ(session->getProxyPort(), c.port) << c.what;
        }
    }
}

TEST_F(ServiceSessionFactoryTest, SystemProxyComesFromLibproxy) {
    fake::FakeSigningService proxy;
    const unsigned short closed = closedPort();
    const std::string service = uriOn("http", "127.0.0.1", closed);
    {
        ServiceSessionFactory sessions(Poco::URI(service), connectorName, *config,
                                       std::make_shared<LibproxyResolver>());
        const auto session = sessions.getHTTPSession(logger);
        EXPECT_EQ(session->getProxyHost(), "");
    }
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    ServiceSessionFactory sessions(Poco::URI(service), connectorName, *config,
                                   std::make_shared<LibproxyResolver>());
    const auto session = sessions.getHTTPSession(logger);
    clearProxyEnvironment();
    EXPECT_EQ(getErrCode(getInfo(*session)), tavrel_ok);
    ASSERT_EQ(proxy.model().requests().size(), 1u);
    EXPECT_EQ(proxy.model().requests()[0].target, service + "Quillora/");
}

TEST_F(ServiceSessionFactoryTest, SchemeAloneChoosesTlsAndPort) {
    struct Case {
        std::string uri;
        bool tls;
        std::string host;
        unsigned short port;
    };
    const Case cases[] = {
        {"https://h/", true, "h", 443},
        {"https://h:8443/x", true, "h", 8443},
        {"http://h/", false, "h", 80},
        {"http://h:443/", false, "h", 443},
    };
    for (const Case& c : cases) {
        auto sessions = factory(c.uri, std::vector<std::string>{"direct://"});
        const auto session = sessions.getHTTPSession(logger);
        EXPECT_EQ(dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()) != nullptr, c.tls) << c.uri;
        EXPECT_EQ(session->getHost(), c.host) << c.uri;
        EXPECT_EQ(session->getPort(), c.port) << c.uri;
    }
}

class ServiceTlsTest : public ServiceSessionFactoryTest {
protected:
    static void SetUpTestSuite() {
        directory = std::filesystem::temp_directory_path() / ("tavrel-tls-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        certificates = std::make_unique<fake::TestCertificates>(directory.string());
        // A prompt for an unverifiable server would find nothing to read.
        std::fclose(stdin);
    }
    static void TearDownTestSuite() {
        certificates.reset();
        std::filesystem::remove_all(directory);
    }

    void SetUp() override {
        ServiceSessionFactoryTest::SetUp();
        config->setString("openSSL.client.caConfig", certificates->caFile());
    }

    inline static std::filesystem::path directory;
    inline static std::unique_ptr<fake::TestCertificates> certificates;
};

TEST_F(ServiceTlsTest, VerifiesChainAndName) {
    fake::FakeSigningService trusted(
        fake::FakeSigningService::Tls{certificates->serverCertFile(), certificates->serverKeyFile()});
    fake::FakeSigningService selfSigned(
        fake::FakeSigningService::Tls{certificates->selfSignedCertFile(), certificates->selfSignedKeyFile()});
    struct Case {
        std::string uri;
        tavrel_error code;
        std::string textStart;
    };
    const Case cases[] = {
        {uriOn("https", "localhost", trusted.port()), tavrel_ok, ""},
        {uriOn("https", "127.0.0.1", trusted.port()), tavrel_failure,
         "NetException Certificate validation error"},
        {uriOn("https", "localhost", selfSigned.port()), tavrel_failure, "NetException "},
    };
    for (const Case& c : cases) {
        auto sessions = factory(c.uri, std::vector<std::string>{"direct://"});
        const auto session = sessions.getHTTPSession(logger);
        const ErrorPair result = getInfo(*session);
        EXPECT_EQ(result.first, c.code) << c.uri << " " << result.second;
        EXPECT_EQ(result.second.rfind(c.textStart, 0), 0u) << c.uri << " " << result.second;
        if (c.code == tavrel_ok) {
            EXPECT_TRUE(result.second.empty());
        } else if (c.textStart == "NetException Certificate validation error") {
            EXPECT_EQ(result.second, c.textStart);
        }
    }
    // Only the trusted, correctly named server was asked anything.
    EXPECT_EQ(trusted.model().requests().size(), 1u);
    EXPECT_TRUE(selfSigned.model().requests().empty());
}

TEST_F(ServiceTlsTest, HttpAddressSpeaksPlainToATlsPort) {
    fake::FakeSigningService trusted(
        fake::FakeSigningService::Tls{certificates->serverCertFile(), certificates->serverKeyFile()});
    auto sessions =
        factory(uriOn("http", "127.0.0.1", trusted.port()), std::vector<std::string>{"direct://"});
    const auto session = sessions.getHTTPSession(logger);
    EXPECT_EQ(dynamic_cast<Poco::Net::HTTPSClientSession*>(session.get()), nullptr);
    EXPECT_EQ(getErrCode(getInfo(*session)), tavrel_failure);
    EXPECT_TRUE(trusted.model().requests().empty());
}

}  // namespace
