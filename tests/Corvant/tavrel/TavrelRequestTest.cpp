#include <Poco/Net/HTTPClientSession.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include <functional>

#include "Corvant/tavrel/AuthDataTransaction.h"
#include "Corvant/tavrel/DeleteTransaction.h"
#include "Corvant/tavrel/GetAccountData.h"
#include "Corvant/tavrel/GetAccountStatus.h"
#include "Corvant/tavrel/GetServiceInfo.h"
#include "Corvant/tavrel/PathSegment.h"
#include "Corvant/tavrel/SessionTimeouts.h"
#include "Corvant/tavrel/TavrelProcess.h"
#include "FakeSigningService.h"
#include "TransportTestSupport.h"

using namespace tavrel;

namespace {

const std::string U = "\xEF\xBF\xBD";  // U+FFFD, where the Polish letters stood

fake::FakeAccount accountNamed(const std::string& id) {
    fake::FakeAccount account;
    account.id = id;
    return account;
}

fake::FaultRule bodyFault(std::optional<std::string> body,
                          std::optional<nlohmann::json> patch = std::nullopt) {
    fake::FaultRule rule;
    rule.body = std::move(body);
    rule.bodyPatch = std::move(patch);
    return rule;
}

class TavrelRequestTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearProxyEnvironment();
        ignoreBrokenPipes();
        fake.model().addAccount(accountNamed("acc-1"));
        fake.model().addOneTimeToken("acc-1", "tok");
    }

    std::unique_ptr<Poco::Net::HTTPClientSession> session(unsigned short port = 0) {
        auto s = std::make_unique<Poco::Net::HTTPClientSession>("127.0.0.1", port ? port : fake.port());
        s->setTimeout(Poco::Timespan(10, 0));
        return s;
    }

    template <typename Req, typename Resp>
    ErrorPair run(Req& request, Resp& response, unsigned short port = 0) {
        return tavrelProcess(*session(port), logger, connectorName, request, response);
    }

    fake::FakeSigningService fake;
    Poco::AutoPtr<CapturingChannel> log;
    Poco::Logger& logger = capturingLogger("TavrelRequestTest", log);
};

TEST(PathSegmentTest, KeepsEveryValueInOneSegment) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc-._~!$&'()*+,;=:@", "abc-._~!$&'()*+,;=:@"},
        {"ab/c?d", "ab%2Fc%3Fd"},
        {"a#b%c", "a%23b%25c"},
        {"a b\tc\n", "a%20b%09c%0A"},
        {"\xC5\xBC\x7F", "%C5%BC%7F"},
        {".", "%2E"},
        {"..", "%2E%2E"},
        {"...", "..."},
        {"", ""},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(encodePathSegment(value), expected) << value;
}

TEST_F(TavrelRequestTest, PostCarriesExactHeadersAndEmptyObject) {
    fake.model().addAccount(accountNamed("ab/c?d"));
    fake.model().addOneTimeToken("ab/c?d", "tok");
    AuthDataTransaction request("ab/c?d", "tok");
    DataTransaction created;
    const ErrorPair result = run(request, created);

    EXPECT_EQ(result, (ErrorPair{tavrel_ok, ""}));
    EXPECT_EQ(getErrDescription(result), "[0] ");
    EXPECT_EQ(created.id, "adt-1");
    EXPECT_EQ(request.body, "{}");
    const auto requests = fake.model().requests();
    ASSERT_EQ(requests.size(), 1u);
    const fake::RecordedRequest& sent = requests[0];
    EXPECT_EQ(sent.method + " " + sent.target + " " + sent.version,
              "POST /Quillora/accounts/ab%2Fc%3Fd/account-data-transactions HTTP/1.1");
    const std::pair<const char*, const char*> headers[] = {
        {"Authorization", "OTT tok"},           {"Content-Type", "application/json"}, {"Content-Length", "2"},
        {"User-Agent", "HalvenorQuillora/1.0"}, {"Accept-Language", "pl, en-us"},
    };
    for (const auto& [name, value] : headers) {
        ASSERT_NE(sent.header(name), nullptr) << name;
        EXPECT_EQ(*sent.header(name), value) << name;
    }
    // Connection options are case-insensitive; the HTTP library writes "Close".
    ASSERT_NE(sent.header("Connection"), nullptr);
    EXPECT_EQ(Poco::icompare(*sent.header("Connection"), "close"), 0);
    EXPECT_EQ(sent.body, "{}");
    EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] read from Tavrel::Quillora {\"id\":\"adt-1\"}"));
    EXPECT_TRUE(log->matching("Authorization").empty());
    EXPECT_TRUE(log->matching("OTT tok").empty());
}

TEST_F(TavrelRequestTest, GetCarriesNoBodyLengthOrAuthorization) {
    GetServiceInfo request;
    QuilloraInfo info;
    EXPECT_EQ(getErrCode(run(request, info)), tavrel_ok);
    EXPECT_EQ(info.name, "fake");

    GetAccountData poll("..", "tx/1?x");
    AccountData data;
    EXPECT_EQ(getErrCode(run(poll, data)), tavrel_failure);

    const auto requests = fake.model().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/Quillora/");
    ASSERT_NE(requests[0].header("Content-Type"), nullptr);
    EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Length"), nullptr);
    EXPECT_EQ(requests[0].header("Authorization"), nullptr);
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[1].target, "/Quillora/accounts/%2E%2E/account-data-transactions/tx%2F1%3Fx");
}

// Every request is judged by its method and the answer's status alone.
TEST_F(TavrelRequestTest, StatusDecidesTheErrorPair) {
    using Send = std::function<ErrorPair()>;
    const Send getInfo = [&] {
        GetServiceInfo r;
        QuilloraInfo v;
        return run(r, v);
    };
    const Send postData = [&] {
        AuthDataTransaction r("acc-1", "tok");
        DataTransaction v;
        return run(r, v);
    };
    const Send getUnknownAccount = [&] {
        GetAccountStatus r("nobody");
        AccountStatus v;
        return run(r, v);
    };
    const Send deleteUnknown = [&] {
        DeleteTransaction r("acc-1", TransactionKind::Sign, "st-404");
        TransactionInfo v;
        return run(r, v);
    };
    struct Case {
        const char* what;
        const Send& send;
        std::optional<fake::FaultRule> fault;
        ErrorPair expected;
        std::string description;
        bool logsNothing;
    };
    auto status = [](int code, std::optional<std::string> location = std::nullopt) {
        fake::FaultRule rule;
        rule.status = code;
        rule.location = std::move(location);
        return rule;
    };
    fake::FaultRule notJson200 = status(200);
    notJson200.body = "not json";
    const Case cases[] = {
        {"GET answered 201",
         getInfo,
         status(201),
         {tavrel_failure, "[201] Created"},
         "[1] [201] Created",
         false},
        {"POST answered 200", postData, status(200), {tavrel_failure, "[200] OK"}, "[1] [200] OK", false},
        {"DELETE answered 204",
         deleteUnknown,
         status(204),
         {tavrel_failure, "[204] No Content"},
         "[1] [204] No Content",
         false},
        {"GET answered 404",
         getUnknownAccount,
         std::nullopt,
         {tavrel_failure, "[404] Not Found"},
         "[1] [404] Not Found",
         false},
        {"DELETE answered 404",
         deleteUnknown,
         std::nullopt,
         {tavrel_not_found, "Not Found"},
         "[4] Not Found",
         true},
        {"DELETE answered 200 with text", deleteUnknown, notJson200, {tavrel_ok, ""}, "[0] ", true},
        {"GET redirected",
         getInfo,
         status(302, "http://127.0.0.1:1/Quillora/"),
         {tavrel_failure, "[302] Found"},
         "[1] [302] Found",
         false},
    };
    for (const Case& c : cases) {
        fake.model().clearFaults();
        if (c.fault) fake.model().addFault(*c.fault);
        const std::size_t before = fake.model().requests().size();
        takeLines(*log);
        const ErrorPair result = c.send();
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_EQ(getErrDescription(result), c.description) << c.what;
        EXPECT_EQ(fake.model().requests().size(), before + 1) << c.what;  // nothing followed or retried
        const auto lines = takeLines(*log);
        if (c.logsNothing) {
            EXPECT_TRUE(lines.empty()) << c.what;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.what;
            EXPECT_EQ(lines[0].priority, Poco::Message::PRIO_ERROR) << c.what;
            EXPECT_EQ(lines[0].text, "[" + connectorName + "] " + c.expected.second.substr(1, 3) + ":" +
                                         c.expected.second.substr(6))
                << c.what;
        }
    }
}

TEST_F(TavrelRequestTest, UnreadableAnswerIsJsonErrorAndKeepsTheResponse) {
    struct Case {
        const char* what;
        fake::FaultRule fault;
        std::string bodyText;  // must appear in no log line
    };
    const Case cases[] = {
        {"array", bodyFault("[]"), "[]"},
        {"text", bodyFault("not json but text"), "not json but text"},
        {"no version", bodyFault(std::nullopt, nlohmann::json{{"version", nullptr}}), "caCertificatesPath"},
    };
    for (const Case& c : cases) {
        fake.model().clearFaults();
        fake.model().addFault(c.fault);
        takeLines(*log);
        GetServiceInfo request;
        QuilloraInfo info;
        info.name = "kept";
        const ErrorPair result = run(request, info);
        EXPECT_EQ(getErrCode(result), tavrel_json_error) << c.what;
        EXPECT_EQ(result.second.rfind("[json.exception.", 0), 0u) << c.what << ": " << result.second;
        EXPECT_EQ(info.name, "kept") << c.what;
        EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] tavrelProcess exception:" + result.second))
            << c.what;
        EXPECT_TRUE(log->matching(c.bodyText).empty()) << c.what;
    }
}

TEST_F(TavrelRequestTest, NetworkFailuresBecomeTranslatedPairs) {
    struct Case {
        const char* what;
        std::optional<fake::FaultRule> fault;
        bool refusedPort;
        int timeoutMs;
        ErrorPair expected;
    };
    fake::FaultRule drop, slow;
    drop.drop = true;
    slow.delayMs = 1000;
    const fake::FaultRule huge = bodyFault(std::string(17 * 1024 * 1024, ' '));
    const Case cases[] = {
        {"refused",
         std::nullopt,
         true,
         10000,
         {tavrel_failure, "NetException Po" + U + U + "czenie odrzucone"}},
        {"dropped",
         drop,
         false,
         10000,
         {tavrel_failure, "NetException Nie otrzymano " + U + "adnego komunikatu"}},
        {"too slow", slow, false, 300, {tavrel_timeout, "TimeoutException Timeout"}},
        {"too large", huge, false, 10000, {tavrel_failure, "Answer body too large"}},
    };
    for (const Case& c : cases) {
        fake.model().clearFaults();
        if (c.fault) fake.model().addFault(*c.fault);
        takeLines(*log);
        auto s = session(c.refusedPort ? closedPort() : fake.port());
        s->setTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(c.timeoutMs) * 1000));
        GetServiceInfo request;
        QuilloraInfo info;
        const ErrorPair result = tavrelProcess(*s, logger, connectorName, request, info);
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_TRUE(hasLine(*log, "[" + connectorName + "] tavrelProcess exception:" + c.expected.second))
            << c.what;
    }
    EXPECT_EQ(getErrDescription({tavrel_timeout, "TimeoutException Timeout"}),
              "[2] TimeoutException Timeout");
}

TEST(TranslationTest, NamesNetworkFailuresInPolish) {
    EXPECT_EQ(en2pl.size(), 18u);
    const std::pair<const char*, std::string> cases[] = {
        {"Net Exception", "B" + U + U + "d sieci"},
        {"Host not found", "Nie znaleziono serwera"},
        {"Malformed multipart message", U + "le sforrmatowany komunikat wielocz" + U + "ciowy"},
        {"Unsupported HTTP redirect (protocol change)",
         "Nieobs" + U + "ugiwane przekierowanie HTTP (zmiana protoko" + U + "u)"},
        {"Timeout", "Timeout"},
        {"SSL Exception", "SSL Exception"},
    };
    for (const auto& [name, polish] : cases) EXPECT_EQ(translateMessage(name), polish) << name;
}

TEST(SessionTimeoutsTest, DefaultsAreTenAndHundredTenSecondsAndTestsMayShortenThem) {
    EXPECT_EQ(SessionTimeouts::refresh(), Poco::Timespan(10, 0));
    EXPECT_EQ(SessionTimeouts::exchange(), Poco::Timespan(110, 0));
    SessionTimeouts::set(Poco::Timespan(0, 300000), Poco::Timespan(1, 0));
    EXPECT_EQ(SessionTimeouts::refresh(), Poco::Timespan(0, 300000));
    EXPECT_EQ(SessionTimeouts::exchange(), Poco::Timespan(1, 0));
    SessionTimeouts::set(Poco::Timespan(10, 0), Poco::Timespan(110, 0));
}

}  // namespace
