/*
 * Feeds text to the JSON-RPC parser and checks which of its outcomes follows. Text that is not
 * readable JSON raises ParseError with code -32700, and a malformed message raises RequestError
 * with code -32600 and the id where one could be read. JSON that is no message at all gives a null
 * pointer. Inside a batch, bad elements become error entities in their places instead of
 * exceptions. Accepted messages are also written out again and compared with their source.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/jsonrpc/Batch.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Notification.h"
#include "Protocol/jsonrpc/ParseError.h"
#include "Protocol/jsonrpc/Parser.h"
#include "Protocol/jsonrpc/Request.h"
#include "Protocol/jsonrpc/RequestError.h"

namespace {

using jsonrpc::Entity;
using jsonrpc::Json;

// The depth counts bracket pairs: 3 gives [[[]]].
std::string nestedArrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Objects cannot nest without a key, so each level adds {"a": and the innermost holds the number
// 1, which adds no level. A depth of 2 gives {"a":{"a":1}}.
std::string nestedObjects(int depth) {
    std::string text;
    for (int level = 0; level < depth; ++level) {
        text += "{\"a\":";
    }
    return text + "1" + std::string(depth, '}');
}

// Raised errors: the type, its text and (for a request error) the id it carries.
struct RaisedCase {
    std::string name;
    std::string text;
    bool parseError;  // else a request error
    // Kept apart from the error's message because the two can differ: an empty batch says "Invalid
    // request" here, while its message is "Invalid Request".
    std::string what;
    // Compared for request errors alone. Null covers both a missing id and one of a type that is
    // not allowed, such as 1.5 or an object.
    Json id;
};

// Prints the name because some texts are 100000 characters long.
void PrintTo(const RaisedCase& c, std::ostream* out) { *out << c.name; }

class ParserRaises : public testing::TestWithParam<RaisedCase> {};

TEST_P(ParserRaises, WithTheSettledText) {
    const RaisedCase& c = GetParam();
    // The handlers tell the two error types apart, and each first checks that its type was the
    // expected one. An exception of another type leaves the test body and is reported by
    // GoogleTest as a failure.
    try {
        jsonrpc::parse(c.text);
        FAIL() << "nothing raised";
    } catch (const jsonrpc::ParseError& error) {
        ASSERT_TRUE(c.parseError) << "raised a parse error";
        EXPECT_STREQ(error.what(), c.what.c_str());
        EXPECT_EQ(error.error().code(), -32700);
    } catch (const jsonrpc::RequestError& error) {
        ASSERT_FALSE(c.parseError) << "raised a request error";
        EXPECT_STREQ(error.what(), c.what.c_str());
        EXPECT_EQ(error.error().code(), -32600);
        EXPECT_EQ(error.error().message(), "Invalid Request");
        // A reply to a bad request needs the sender's id, so an id that could be read must survive
        // although the rest of the message was refused.
        EXPECT_EQ(error.id().toJson(), c.id);
    }
}

const std::string ping = R"("jsonrpc":"2.0","method":"ping")";

// Values at the edges: 513 levels are one more than allowed, and 100000 levels must raise an error
// instead of exhausting the stack, even when unclosed. 1e999 is beyond the range of a double,
// about 1.8e308. Error code 99999999999 does not fit 32 bits, and 18446744073709551615 is 2^64 -
// 1, which would pass as -1 if it were converted to a signed type before the range check. Null
// params are refused, although params may be left out.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParserRaises,
    testing::Values(
        RaisedCase{"NotJson", "not json", true, "Parse error", nullptr},
        RaisedCase{"TrailingText", R"({"id":1,"jsonrpc":"2.0","method":"ping"} x)", true, "Parse error",
                   nullptr},
        RaisedCase{"Empty", "", true, "Parse error", nullptr},
        RaisedCase{"ArraysTooDeep", nestedArrays(513), true, "Parse error", nullptr},
        RaisedCase{"ObjectsTooDeep", nestedObjects(513), true, "Parse error", nullptr},
        RaisedCase{"HundredThousandDeep", nestedArrays(100000), true, "Parse error", nullptr},
        RaisedCase{"UnclosedHundredThousandDeep", std::string(100000, '['), true, "Parse error", nullptr},
        RaisedCase{"NumberBeyondDouble", R"({"id":1,"jsonrpc":"2.0","method":"read","params":[1e999]})", true,
                   "Parse error", nullptr},
        RaisedCase{"EmptyBatch", "[]", false, "Invalid request", nullptr},
        RaisedCase{"OldVersion", R"({"id":1,"jsonrpc":"1.0","method":"ping"})", false, "Invalid Request", 1},
        RaisedCase{"NoVersion", R"({"id":1,"method":"ping"})", false, "Invalid Request", 1},
        RaisedCase{"NumericVersion", R"({"id":1,"jsonrpc":2.0,"method":"ping"})", false, "Invalid Request",
                   1},
        RaisedCase{"FractionalId", R"({"id":1.5,"jsonrpc":"2.0","method":"ping"})", false, "Invalid Request",
                   nullptr},
        RaisedCase{"ObjectId", R"({"id":{"a":1},"jsonrpc":"2.0","method":"ping"})", false, "Invalid Request",
                   nullptr},
        RaisedCase{"MethodNotString", R"({"id":"x","jsonrpc":"2.0","method":7})", false, "Invalid Request",
                   "x"},
        RaisedCase{"ScalarParams", R"({"id":2,"jsonrpc":"2.0","method":"read","params":"/a"})", false,
                   "Invalid Request", 2},
        RaisedCase{"NullParams", R"({"id":2,"jsonrpc":"2.0","method":"read","params":null})", false,
                   "Invalid Request", 2},
        RaisedCase{"NotificationScalarParams", R"({"jsonrpc":"2.0","method":"changed","params":1})", false,
                   "Invalid Request", nullptr},
        RaisedCase{"ResponseWithoutId", R"({"jsonrpc":"2.0","result":1})", false, "Invalid Request", nullptr},
        RaisedCase{"ResponseWithResultAndError",
                   R"({"error":{"code":1,"message":"m"},"id":4,"jsonrpc":"2.0","result":1})", false,
                   "Invalid Request", 4},
        RaisedCase{"ErrorWithoutCode", R"({"error":{"message":"m"},"id":4,"jsonrpc":"2.0"})", false,
                   "Invalid Request", 4},
        RaisedCase{"ErrorWithTextCode", R"({"error":{"code":"1","message":"m"},"id":4,"jsonrpc":"2.0"})",
                   false, "Invalid Request", 4},
        RaisedCase{"ErrorWithFractionalCode",
                   R"({"error":{"code":1.5,"message":"m"},"id":4,"jsonrpc":"2.0"})", false, "Invalid Request",
                   4},
        RaisedCase{"ErrorCodeOutOfRange",
                   R"({"error":{"code":99999999999,"message":"m"},"id":4,"jsonrpc":"2.0"})", false,
                   "Invalid Request", 4},
        RaisedCase{"ErrorCodeBeyondSigned",
                   R"({"error":{"code":18446744073709551615,"message":"m"},"id":4,"jsonrpc":"2.0"})", false,
                   "Invalid Request", 4},
        RaisedCase{"ErrorWithoutMessage", R"({"error":{"code":1},"id":4,"jsonrpc":"2.0"})", false,
                   "Invalid Request", 4},
        RaisedCase{"ErrorNotObject", R"({"error":"bad","id":4,"jsonrpc":"2.0"})", false, "Invalid Request",
                   4}),
    [](const testing::TestParamInfo<RaisedCase>& info) { return info.param.name; });

// The limit is 512 levels, counted alike for arrays and objects.
TEST(Parser, NestingUpToTheBoundIsRead) {
    EXPECT_NO_THROW(jsonrpc::parseJson(nestedArrays(512)));
    EXPECT_NO_THROW(jsonrpc::parseJson(nestedObjects(512)));
    EXPECT_THROW(jsonrpc::parseJson(nestedArrays(513)), jsonrpc::ParseError);

    // A message may carry deep params as long as the whole text stays within the bound.
    const std::string deepParams =
        R"({"id":1,"jsonrpc":"2.0","method":"create","params":)" + nestedArrays(511) + "}";
    // The message's own object is the first level, so 511 arrays in its params make 512 and are
    // accepted.
    const auto entity = jsonrpc::parse(deepParams);
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->kind(), Entity::Kind::request);
    // One array more makes 513 levels, counting the enclosing object.
    EXPECT_THROW(
        jsonrpc::parse(R"({"id":1,"jsonrpc":"2.0","method":"create","params":)" + nestedArrays(512) + "}"),
        jsonrpc::ParseError);
}

// Brackets inside strings are text, not nesting, whatever escapes the strings hold.
TEST(Parser, BracketsInStringsDoNotCountAsNesting) {
    // More than 512, so brackets counted inside a string would push the text over the limit.
    const std::string many(600, '[');
    // The last text has an escaped quote before the brackets and an escaped backslash right before
    // the real closing quote. The 510 arrays after it and the enclosing one make 511 levels,
    // within the limit if the string is followed correctly to its end.
    const std::vector<std::string> readable = {
        "[\"" + many + "\"]",
        "{\"" + std::string(600, '{') + "\":\"" + std::string(600, ']') + "\"}",
        "[\"\\\"" + many + "\\\\\"," + nestedArrays(510) + "]",
    };
    for (const auto& text : readable) {
        // Cut to 40 characters to keep a failure readable.
        EXPECT_NO_THROW(jsonrpc::parseJson(text)) << text.substr(0, 40);
    }
    // An escaped quote does not end the string, and an escaped backslash does not hide the quote
    // after it: the deep arrays behind each are counted.
    const std::vector<std::string> tooDeep = {
        "[\"\\\"\"," + nestedArrays(512) + "]",
        "[\"\\\\\"," + nestedArrays(512) + "]",
        "[\"]]]]\"," + nestedArrays(512) + "]",
    };
    // The enclosing array and the 512 behind the string make 513 levels. In the third text the
    // closing brackets inside the string must not lower the count, which would let the text
    // through.
    for (const auto& text : tooDeep) {
        EXPECT_THROW(jsonrpc::parseJson(text), jsonrpc::ParseError) << text.substr(0, 40);
    }
}

// An id or a version alone does not make a message: without a method, result or error there is
// nothing to refuse, so the caller gets a null pointer and has to check for it.
TEST(Parser, JsonThatIsNoMessageGivesNoEntity) {
    for (const std::string text :
         {"42", R"({"id":7,"x":1})", R"("ping")", "null", "{}", R"({"jsonrpc":"2.0"})"}) {
        EXPECT_EQ(jsonrpc::parse(text), nullptr) << text;
    }
}

// Accepted messages read back to exactly the text they came from.
struct AcceptedCase {
    std::string name;
    // Must be compact with its keys in ascending order, since that is how entities are written.
    // The same message with spaces or in another order would parse but fail the comparison.
    std::string text;
    Entity::Kind kind;
};

// These texts are short, so a failure can show the message itself.
void PrintTo(const AcceptedCase& c, std::ostream* out) { *out << c.text; }

class ParserAccepts : public testing::TestWithParam<AcceptedCase> {};

TEST_P(ParserAccepts, AndWritesTheSameText) {
    const auto entity = jsonrpc::parse(GetParam().text);
    // Ends the test on a null pointer, which the next lines would dereference.
    ASSERT_TRUE(entity);
    EXPECT_EQ(entity->kind(), GetParam().kind);
    EXPECT_EQ(entity->toString(), GetParam().text);
}

// What counts is whether a member is present, not its value. An id of null still makes a request,
// while leaving the id out makes a notification, and a result of null still makes a response. An
// error without data is written back without a "data" key.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParserAccepts,
    testing::Values(
        AcceptedCase{"Ping", R"({"id":1,"jsonrpc":"2.0","method":"ping"})", Entity::Kind::request},
        AcceptedCase{"StringIdAndNamedParams",
                     R"({"id":"a-1","jsonrpc":"2.0","method":"read","params":{"subject":"/a"}})",
                     Entity::Kind::request},
        AcceptedCase{"NullIdAndPositionalParams",
                     R"({"id":null,"jsonrpc":"2.0","method":"read","params":["/a"]})", Entity::Kind::request},
        AcceptedCase{"NegativeId", R"({"id":-3,"jsonrpc":"2.0","method":"ping"})", Entity::Kind::request},
        AcceptedCase{"Notification", R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/a"}})",
                     Entity::Kind::notification},
        AcceptedCase{"ErrorReply",
                     R"({"error":{"code":104,"message":"NotFound: "},"id":null,"jsonrpc":"2.0"})",
                     Entity::Kind::response},
        AcceptedCase{
            "ErrorReplyWithData",
            R"({"error":{"code":409,"data":{"subject":"/x"},"message":"Node already exists."},"id":1,)"
            R"("jsonrpc":"2.0"})",
            Entity::Kind::response},
        AcceptedCase{"ParseErrorReply",
                     R"({"error":{"code":-32700,"data":"Parse error","message":"Parse error"},"id":null,)"
                     R"("jsonrpc":"2.0"})",
                     Entity::Kind::response},
        AcceptedCase{"NullResult", R"({"id":10000,"jsonrpc":"2.0","result":null})", Entity::Kind::response},
        AcceptedCase{"LargestClientId", R"({"id":4294967295,"jsonrpc":"2.0","result":["pong"]})",
                     Entity::Kind::response}),
    [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.name; });

TEST(Parser, RequestGivesItsParts) {
    const auto entity = jsonrpc::parse(R"({"id":1,"jsonrpc":"2.0","method":"ping"})");
    // Casting to a reference throws std::bad_cast for another kind of entity, so the test fails
    // without a separate check. The reference points into the entity, which has to stay alive.
    const auto& request = dynamic_cast<const jsonrpc::Request&>(*entity);
    EXPECT_EQ(request.id().toJson(), 1);
    EXPECT_EQ(request.method(), "ping");
    // Params that were left out read as null, not as an empty object.
    EXPECT_TRUE(request.params().toJson().is_null());

    const auto changed = jsonrpc::parse(R"({"jsonrpc":"2.0","method":"changed","params":{"subject":"/a"}})");
    const auto& notification = dynamic_cast<const jsonrpc::Notification&>(*changed);
    EXPECT_EQ(notification.method(), "changed");
    EXPECT_EQ(notification.params().get<std::string>("subject"), "/a");
}

TEST(Parser, ErrorResponseGivesCodeMessageAndNoResult) {
    const auto entity =
        jsonrpc::parse(R"({"error":{"code":104,"message":"NotFound: "},"id":null,"jsonrpc":"2.0"})");
    const auto& response = dynamic_cast<const jsonrpc::Response&>(*entity);
    EXPECT_TRUE(response.id().isNull());
    // Ends the test here if there is no error, because the next lines dereference it.
    ASSERT_TRUE(response.error());
    EXPECT_EQ(response.error()->code(), 104);
    EXPECT_EQ(response.error()->message(), "NotFound: ");
    EXPECT_TRUE(response.error()->data().is_null());
    // A null result does not prove failure, since a successful response may carry null too. The
    // error is what tells them apart.
    EXPECT_TRUE(response.result().is_null());
}

TEST(Parser, BatchKeepsEveryElementInOrder) {
    // Eight elements go in and eight come out at the same positions. The number, the empty array
    // and the object without a method are no messages and become bare errors, though parse() gives
    // null for such a number or object on its own and raises for "[]". The method 7 gives a
    // request error with id 3, and the id 1.5 gives one with a null id. Using id 1 in both a
    // request and a response is no conflict.
    const auto entity =
        jsonrpc::parse(R"([{"id":1,"jsonrpc":"2.0","method":"ping"},5,{"id":3,"jsonrpc":"2.0","method":7},)"
                       R"({"jsonrpc":"2.0","method":"changed"},{"id":1,"jsonrpc":"2.0","result":2},[],)"
                       R"({"id":1.5,"jsonrpc":"2.0","method":"ping"},{"id":9,"x":1}])");
    ASSERT_TRUE(entity);
    ASSERT_EQ(entity->kind(), Entity::Kind::batch);
    const auto& elements = dynamic_cast<const jsonrpc::Batch&>(*entity).entities();

    const std::vector<std::pair<Entity::Kind, std::string>> expected = {
        {Entity::Kind::request, R"({"id":1,"jsonrpc":"2.0","method":"ping"})"},
        {Entity::Kind::error, R"({"code":-32600,"message":"Invalid Request"})"},
        {Entity::Kind::request_error,
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})"},
        {Entity::Kind::notification, R"({"jsonrpc":"2.0","method":"changed"})"},
        {Entity::Kind::response, R"({"id":1,"jsonrpc":"2.0","result":2})"},
        {Entity::Kind::error, R"({"code":-32600,"message":"Invalid Request"})"},
        {Entity::Kind::request_error,
         R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})"},
        {Entity::Kind::error, R"({"code":-32600,"message":"Invalid Request"})"},
    };
    // Ends the test on a wrong count, so the loop cannot index past the end of the elements.
    ASSERT_EQ(elements.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(elements[index]->kind(), expected[index].first) << "element " << index;
        EXPECT_EQ(elements[index]->toString(), expected[index].second) << "element " << index;
    }
}

// parseResponse() returns the response itself, so its caller has no null pointer or kind to check.
// Whatever is not a single response raises instead.
TEST(Parser, ResponseCheckAcceptsOnlyOneResponse) {
    const auto result = jsonrpc::parseResponse(R"({"id":7,"jsonrpc":"2.0","result":{"subject":"/"}})");
    EXPECT_EQ(result.result(), Json({{"subject", "/"}}));
    EXPECT_FALSE(result.error());

    const auto refused =
        jsonrpc::parseResponse(R"({"error":{"code":410,"message":"m"},"id":null,"jsonrpc":"2.0"})");
    // A response that carries an error is still a valid response: it is returned, not thrown, and
    // the caller looks at error().
    EXPECT_TRUE(refused.result().is_null());
    EXPECT_EQ(refused.error()->code(), 410);

    // Valid input of the wrong kind is refused as well: a request, a notification, a batch holding
    // one good response, and 42, for which parse() gives a null pointer.
    for (const std::string text :
         {"", "not json", "42", R"({"id":1,"jsonrpc":"2.0","method":"ping"})",
          R"([{"id":1,"jsonrpc":"2.0","result":1}])", R"({"jsonrpc":"2.0","method":"changed"})",
          R"({"id":1,"jsonrpc":"1.0","result":1})", R"({"jsonrpc":"2.0","result":1})"}) {
        EXPECT_THROW(jsonrpc::parseResponse(text), std::exception) << text;
    }
}

}  // namespace
