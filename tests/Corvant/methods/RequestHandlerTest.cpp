/*
 * Sends raw texts to the server and compares the complete reply, mostly for input that does not
 * parse, breaks the JSON-RPC rules or names an unknown method. Each case is one text with its one
 * reply, sent through the shared harness after a reset. None of them may leave anything in the
 * store.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "ServerHarness.h"

namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string reply;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class RequestHandler : public ::testing::TestWithParam<TextCase> {
protected:
    void SetUp() override { server.reset(); }
    ServerHarness& server = ServerHarness::get();
};

TEST_P(RequestHandler, AnswersEveryTextWithOneReplyText) {
    EXPECT_EQ(server.send(GetParam().text), GetParam().reply);
    // Two rows carry a create of /n as a notification; the empty store shows that neither was
    // carried out.
    EXPECT_TRUE(server.storeContents().empty());
}

// data is put between quotes as it is, so it must not need JSON escaping. id is pasted as JSON
// text: null, 0 or {"k":[1]} work directly, while a string id would need its own quotes.
std::string parseError(const std::string& data, const std::string& id) {
    return R"({"error":{"code":-32700,"data":")" + data + R"(","message":"Parse error"},"id":)" + id +
           R"(,"jsonrpc":"2.0"})";
}

// The id in an error depends on how the text fails. Text that does not parse answers null; JSON
// that is no message keeps its id, of whatever type, or gets 0 if it has none; a message that
// breaks the rules or names an unknown method answers null although it carried an id. The code
// stays -32700 in each error row, so only data tells the failures apart.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequestHandler,
    ::testing::Values(
        TextCase{"Ping", R"({"id":1,"jsonrpc":"2.0","method":"ping"})",
                 R"({"id":1,"jsonrpc":"2.0","result":["pong"]})"},
        TextCase{"StringIdComesBack", R"({"id":"a-1","jsonrpc":"2.0","method":"ping"})",
                 R"({"id":"a-1","jsonrpc":"2.0","result":["pong"]})"},
        TextCase{"NotJson", "not json", parseError("Parse error", "null")},
        TextCase{"EmptyText", "", parseError("Parse error", "null")},
        TextCase{"JsonButNoMessage", "42", parseError("Invalid JSONRPC request.", "0")},
        TextCase{"NoMessageKeepsItsId", R"({"id":7,"x":1})", parseError("Invalid JSONRPC request.", "7")},
        TextCase{"NoMessageKeepsAnyIdValue", R"({"id":{"k":[1]},"x":1})",
                 parseError("Invalid JSONRPC request.", R"({"k":[1]})")},
        TextCase{"EmptyBatch", "[]", parseError("Invalid request", "null")},
        TextCase{"MessageBreakingTheRules", R"({"id":3,"jsonrpc":"1.0","method":"ping"})",
                 parseError("Invalid Request", "null")},
        TextCase{"UnknownMethod", R"({"id":2,"jsonrpc":"2.0","method":"nosuch"})",
                 parseError("Method not found", "null")},
        TextCase{"ResponseOnItsOwn", R"({"id":1,"jsonrpc":"2.0","result":1})",
                 parseError("Invalid message type", "null")},
        TextCase{"NotificationOnItsOwn",
                 R"({"jsonrpc":"2.0","method":"create","params":{"data":1,"subject":"/n"}})",
                 parseError("Invalid message type", "null")},
        TextCase{
            "BatchOfNotificationsOnly",
            R"([{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","method":"create","params":{"data":1,"subject":"/n"}}])",
            ""}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

}  // namespace
