/*
 * Pins the exact JSON text that the JSON-RPC entities write, and how errors and named parameters
 * are read back in C++. Most cases are rows of one table: each builds an entity, calls toString()
 * and compares the whole string, so spacing, key order and escaping all count. The tests after the
 * table cover text that cannot be written, the what() text of raised errors, and typed access to
 * params.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Protocol/jsonrpc/Batch.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Notification.h"
#include "Protocol/jsonrpc/ParseError.h"
#include "Protocol/jsonrpc/Request.h"
#include "Protocol/jsonrpc/RequestError.h"
#include "Protocol/jsonrpc/Response.h"

namespace {

using jsonrpc::Error;
using jsonrpc::Id;
using jsonrpc::Json;

struct OutputCase {
    std::string name;
    // A function instead of a finished string, so the entity is built while its test runs. An
    // exception is then reported for that case and does not strike while the table is being set
    // up.
    std::function<std::string()> write;
    std::string text;
};

// Found by GoogleTest through the argument's namespace. It prints the name, since a function has
// no readable value.
void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class Output : public testing::TestWithParam<OutputCase> {};

// Keys come out in ascending order at each level, whatever order they were given in. Comparing
// whole strings also catches an added member, such as an empty "data" or "params".
TEST_P(Output, IsCompactWithKeysAscending) { EXPECT_EQ(GetParam().write(), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Entities, Output,
    testing::Values(
        OutputCase{"Result", [] { return jsonrpc::Response(1, Json::array({"pong"})).toString(); },
                   R"({"id":1,"jsonrpc":"2.0","result":["pong"]})"},
        OutputCase{
            "ResultWithTextIdAndNestedObject",
            [] {
                // Covers three things at once: the quote in the id is escaped, "a" is written
                // before "z" although given second, and the two UTF-8 bytes of the letter pass
                // through unchanged.
                return jsonrpc::Response(Id("a\"b"), Json{{"z", {{"y", "\xC5\x82"}}}, {"a", nullptr}})
                    .toString();
            },
            "{\"id\":\"a\\\"b\",\"jsonrpc\":\"2.0\",\"result\":{\"a\":null,\"z\":{\"y\":\"\xC5\x82\"}}}"},
        OutputCase{"NullResult", [] { return jsonrpc::Response(Id(), Json()).toString(); },
                   R"({"id":null,"jsonrpc":"2.0","result":null})"},
        OutputCase{"ErrorReplyWithData",
                   [] {
                       // Data is optional, and its key falls between "code" and "message". The
                       // next case has none, and there the key is left out instead of being
                       // written as null.
                       const Error exists(409, "Node already exists.", {{"subject", "/x"}});
                       return jsonrpc::Response(1, exists).toString();
                   },
                   R"({"error":{"code":409,"data":{"subject":"/x"},"message":"Node already exists."},"id":1,)"
                   R"("jsonrpc":"2.0"})"},
        OutputCase{"ErrorReplyWithoutData",
                   [] { return jsonrpc::Response(Id(), Error(106, "Invalid data")).toString(); },
                   R"({"error":{"code":106,"message":"Invalid data"},"id":null,"jsonrpc":"2.0"})"},
        OutputCase{
            "ParseErrorReply",
            [] { return jsonrpc::Response(0, Error::parseError("Invalid JSONRPC request.")).toString(); },
            R"({"error":{"code":-32700,"data":"Invalid JSONRPC request.","message":"Parse error"},"id":0,)"
            R"("jsonrpc":"2.0"})"},
        OutputCase{"ClientRequest",
                   [] {
                       // Ids may be unsigned, signed or text. The next case uses 4294967295, the
                       // largest unsigned 32-bit value, which would turn into -1 if it passed
                       // through a signed int.
                       return jsonrpc::Request(10000u, "read", {{"subject", "/readers"}}).toString();
                   },
                   R"({"id":10000,"jsonrpc":"2.0","method":"read","params":{"subject":"/readers"}})"},
        OutputCase{"RequestWithoutParams", [] { return jsonrpc::Request(4294967295u, "ping").toString(); },
                   R"({"id":4294967295,"jsonrpc":"2.0","method":"ping"})"},
        OutputCase{"RequestWithStringId",
                   [] { return jsonrpc::Request(std::string("a"), "ping", Json::array({1})).toString(); },
                   R"({"id":"a","jsonrpc":"2.0","method":"ping","params":[1]})"},
        OutputCase{
            "ChangeNotification",
            [] {
                // Given with "typeOfChange" first, written with "subject" first.
                return jsonrpc::Notification("changed",
                                             {{"typeOfChange", "creation"}, {"subject", "/readers"}})
                    .toString();
            },
            R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/readers","typeOfChange":"creation"}})"},
        OutputCase{"MethodNotFound",
                   [] { return jsonrpc::RequestError(Error::methodNotFound(), 3).toString(); },
                   R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
        OutputCase{"InternalError",
                   [] { return jsonrpc::RequestError(Error::internalError(), "q").toString(); },
                   R"({"error":{"code":-32603,"message":"Internal error"},"id":"q","jsonrpc":"2.0"})"},
        OutputCase{"InvalidParams", [] { return Error::invalidParams("invalid subject: x").toString(); },
                   R"({"code":-32602,"data":"invalid subject: x","message":"Invalid params"})"},
        OutputCase{"BareError", [] { return Error::invalidRequest().toString(); },
                   R"({"code":-32600,"message":"Invalid Request"})"},
        OutputCase{"BatchOfReplies",
                   [] {
                       // Unlike keys, the elements of a batch keep the order in which they were
                       // added. Replies and request errors can be mixed, and an empty batch writes
                       // "[]".
                       jsonrpc::Batch replies;
                       replies.add(std::make_shared<jsonrpc::Response>(1, Json::array({"pong"})));
                       replies.add(std::make_shared<jsonrpc::RequestError>(Error::invalidRequest(), Id()));
                       return replies.toString();
                   },
                   R"([{"id":1,"jsonrpc":"2.0","result":["pong"]},)"
                   R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])"},
        OutputCase{"EmptyBatch", [] { return jsonrpc::Batch().toString(); }, "[]"},
        OutputCase{
            "NonAsciiUnchanged",
            [] {
                return jsonrpc::Request(1, "read", {{"subject", "/żółw"}}).toString();
            },
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"read\",\"params\":{\"subject\":\"/\xC5\xBC\xC3\xB3"
            "\xC5\x82w\"}}"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return info.param.name; });

TEST(Output, TextThatIsNotUtf8Raises) {
    // The byte 0xFF never occurs in valid UTF-8. It is tried in params, a result, an error message
    // and, last, as a key, and each must raise instead of writing damaged text.
    const std::string bad = "/a\xFF";
    EXPECT_THROW(jsonrpc::Request(1, "read", {{"subject", bad}}).toString(), std::exception);
    EXPECT_THROW(jsonrpc::Response(1, Json{{"data", bad}}).toString(), std::exception);
    EXPECT_THROW(jsonrpc::Response(1, Error(106, bad)).toString(), std::exception);
    EXPECT_THROW(jsonrpc::Notification("changed", {{bad, 1}}).toString(), std::exception);
}

// An error whose data is a string shows that string in what(), since it is more specific: "invalid
// subject: ~x" instead of "Invalid params". Data of another type, like the object in the 409 case,
// leaves the message.
TEST(RaisedErrors, TextIsStringDataElseMessage) {
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[] { throw jsonrpc::ParseError(); }, "Parse error"},
        {[] { throw jsonrpc::ParseError("Invalid message type"); }, "Invalid message type"},
        {[] { throw jsonrpc::RequestError(Error::methodNotFound(), 1); }, "Method not found"},
        {[] { throw jsonrpc::RequestError(Error::invalidParams("invalid subject: ~x"), Id()); },
         "invalid subject: ~x"},
        {[] {
             throw jsonrpc::RequestError(Error(409, "Node already exists.", {{"subject", "/x"}}), 1);
         },
         "Node already exists."},
    };
    for (const auto& [raise, text] : cases) {
        try {
            raise();
            // Does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "nothing raised for " << text;
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), text);
        }
    }
}

TEST(Parameter, ReadsNamedMembers) {
    const jsonrpc::Request request(1, "create", {{"subject", "/a"}, {"data", {{"k", Json::array({1, 2})}}}});
    // With a type, get() converts the member; without one, as in the next line, it gives the JSON
    // value itself.
    EXPECT_EQ(request.params().get<std::string>("subject"), "/a");
    EXPECT_EQ(request.params().get("data"), Json({{"k", Json::array({1, 2})}}));
}

TEST(Parameter, MissingOrMistypedMemberRaises) {
    // Both members exist but have the wrong type for the reads below, so these show that nothing
    // is converted: 5 is not read as "5", nor "yes" as true.
    const jsonrpc::Parameter named(Json{{"subject", 5}, {"flag", "yes"}});
    // Params may also be an array or absent. Looking up a name must raise for both, even though
    // the array holds a value that would suit.
    const jsonrpc::Parameter positional(Json::array({"/a"}));
    const jsonrpc::Parameter none;
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"missing member", [&] { named.get("data"); }},
        {"number read as text", [&] { named.get<std::string>("subject"); }},
        {"text read as number", [&] { named.get<int>("flag"); }},
        {"text read as flag", [&] { named.get<bool>("flag"); }},
        {"positional params", [&] { positional.get<std::string>("subject"); }},
        {"no params", [&] { none.get<std::string>("subject"); }},
    };
    for (const auto& [name, read] : cases) {
        EXPECT_THROW(read(), std::exception) << name;
    }
}

}  // namespace
