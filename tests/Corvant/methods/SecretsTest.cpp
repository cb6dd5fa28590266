/*
 * Checks that authorization values are masked in the log while the store and the replies keep
 * them. A table tests redactForLog on its own; the second test sends two creates and a read
 * through the server, then examines the replies and the captured log together. That test finds the
 * traced requests and replies by the marks "<-- " and "--> " at the start of a log text.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "Corvant/methods/redactForLog.h"
#include "ServerHarness.h"

namespace {

struct RedactionCase {
    const char* name;
    const char* value;
    const char* logged;
};

void PrintTo(const RedactionCase& c, std::ostream* os) { *os << c.name; }

class RedactForLog : public ::testing::TestWithParam<RedactionCase> {};

// Masking goes by key, at any depth, and replaces the whole value, be it an object, a number or
// null. The same word as a value, as in "c":"authorization", stays.
TEST_P(RedactForLog, HidesEveryAuthorizationValueAndNothingElse) {
    const jsonrpc::Json value = jsonrpc::Json::parse(GetParam().value);
    EXPECT_EQ(redactForLog(value).dump(), GetParam().logged);
    EXPECT_EQ(value, jsonrpc::Json::parse(GetParam().value)) << "the caller's value must stay as it is";
}

INSTANTIATE_TEST_SUITE_P(
    Values, RedactForLog,
    ::testing::Values(RedactionCase{"TopLevel", R"({"authorization":"tok","state":"new"})",
                                    R"({"authorization":"***","state":"new"})"},
                      RedactionCase{"DeepInArraysAndObjects",
                                    R"({"a":[1,{"b":{"authorization":{"x":[1]},"c":"authorization"}}]})",
                                    R"({"a":[1,{"b":{"authorization":"***","c":"authorization"}}]})"},
                      RedactionCase{"ArrayAtTheTop", R"([{"authorization":7},{"authorization":null}])",
                                    R"([{"authorization":"***"},{"authorization":"***"}])"},
                      RedactionCase{"NothingSecret", R"({"n":[1,2],"s":"x"})", R"({"n":[1,2],"s":"x"})"}),
    [](const ::testing::TestParamInfo<RedactionCase>& info) { return std::string(info.param.name); });

// A sign transaction's authorisation lets whoever holds it sign: the store and the reply keep it,
// the log never shows it.
TEST(Secrets, AuthorizationIsStoredAndAnsweredButNeverLogged) {
    ServerHarness& server = ServerHarness::get();
    // A plain TEST has no fixture to do this; entries left by earlier tests would be counted among
    // the six traced lines below.
    server.reset();
    // This token and the next both begin with "tok-", so one search of the log finds either.
    const std::string params =
        R"({"data":{"authorization":"tok-123","state":"new"},"subject":"/cards/c1/sign_transactions/1"})";
    const std::string batchParams =
        R"({"data":{"authorization":"tok-456","state":"new"},"subject":"/cards/c1/sign_transactions/2"})";

    EXPECT_EQ(server.send(call("create", params)), result(params));
    // The same kind of create inside a batch, with its own token and id, so that the logging of
    // batches is covered too.
    EXPECT_EQ(server.send("[" + call("create", batchParams, 2) + "]"), "[" + result(batchParams, 2) + "]");
    EXPECT_EQ(server.send(call("read", R"({"subject":"/cards/c1/sign_transactions/1"})", 3)),
              result(R"({"data":{"authorization":"tok-123","state":"new"},"references":{},)"
                     R"("subject":"/cards/c1/sign_transactions/1"})",
                     3));

    std::vector<std::string> traced;
    for (const auto& entry : server.log().entries()) {
        // Searches each captured entry, not just the traced ones, so a token in a warning or an
        // error would also fail the test.
        EXPECT_EQ(entry.text.find("tok-"), std::string::npos) << entry.text;
        // rfind from position 0 can match only at the very start, which makes it a prefix test.
        if (entry.text.rfind("<-- ", 0) == 0 || entry.text.rfind("--> ", 0) == 0)
            traced.push_back(entry.text);
    }
    const std::string hidden = R"("authorization":"***")";
    ASSERT_EQ(traced.size(), 6u);  // each of the three requests in, each reply out
    // Requests and replies alternate, so index 4 is the read request; it is left out because it
    // names only a subject and has nothing to mask. Index 5 is the read's reply, which does carry
    // the value.
    for (const std::size_t line : {0, 1, 2, 3, 5})
        EXPECT_NE(traced[line].find(hidden), std::string::npos) << traced[line];
    // One line is compared in full, to show that masking leaves the rest of the request as it was.
    EXPECT_EQ(traced[0], "<-- " + call("create", R"({"data":{"authorization":"***","state":"new"},)"
                                                 R"("subject":"/cards/c1/sign_transactions/1"})"));
}

}  // namespace
