/*
 * Checks the limits on how many names a subject may have and how many bytes long it may be, and
 * that a refused subject changes nothing. Subjects are built to sit exactly at a limit or just
 * past it, then sent as ordinary requests. The tests go from single creates to each method that
 * takes a subject, and then to batches, where one bad write refuses the whole batch but a bad read
 * refuses only itself.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Corvant/methods/checkPath.h"
#include "ServerHarness.h"

namespace {

const std::string invalidDataError = R"({"code":106,"message":"Invalid data"})";

// "/x/x/…" with `count` names.
std::string nested(std::size_t count, const std::string& name = "x") {
    // name may itself contain a slash: nested(2, "/x") gives "//x//x". A count of 0 gives an empty
    // subject.
    std::string subject;
    for (std::size_t i = 0; i < count; ++i) subject += "/" + name;
    return subject;
}

// The subject is pasted in without escaping, so it must hold no quotes or backslashes. withData
// adds the data member that create, update and patch need.
std::string params(const std::string& subject, bool withData) {
    return std::string(R"({)") + (withData ? R"("data":{"a":1},)" : "") + R"("subject":")" + subject +
           R"("})";
}

class SubjectLimits : public ::testing::Test {
protected:
    void SetUp() override { server.reset(); }
    ServerHarness& server = ServerHarness::get();
};

TEST_F(SubjectLimits, DepthAndLengthAreBoundedBeforeAnythingIsStored) {
    // One byte short of the limit leaves room for the leading slash: 4,095 letters after "/" make
    // exactly 4,096 bytes.
    const std::string longName(maxSubjectBytes - 1, 'n');
    // Empty names between doubled slashes do not count towards the depth, but a first name without
    // a slash does, so "x" + nested(64) has 65. Length is measured after one trailing slash is
    // gone: 4,097 bytes ending in "/" pass, while 4,098 slashes still leave 4,097 and fail.
    const struct {
        const char* name;
        std::string subject;
        bool accepted;
    } cases[] = {
        {"64 names", nested(64), true},
        {"65 names", nested(65), false},
        {"64 names between doubled slashes", "/" + nested(64, "/x"), true},
        {"65 names without a leading slash", "x" + nested(64), false},
        {"4096 bytes", "/" + longName, true},
        {"4097 bytes", "/" + longName + "n", false},
        {"4097 bytes before the trailing slash goes", "/" + longName + "/", true},
        {"slashes only, over the length", std::string(maxSubjectBytes + 2, '/'), false},
        {"20,000 names", "/p" + nested(20000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each case has to clear what the one before it
        // stored.
        server.reset();
        const std::string reply = server.send(call("create", params(c.subject, true)));
        if (c.accepted) {
            // The reply repeats the subject as it was sent, with its doubled or trailing slashes,
            // not the normalised form.
            EXPECT_EQ(reply, result(params(c.subject, true)));
            EXPECT_EQ(server.frames().size(), 1u);
        } else {
            EXPECT_EQ(reply, failure(invalidDataError));
            EXPECT_TRUE(server.frames().empty());
            EXPECT_TRUE(server.storeContents().empty());
        }
    }
}

TEST_F(SubjectLimits, EveryMethodRefusesADeepSubject) {
    const std::string deep = nested(maxSubjectComponents + 1);
    for (const std::string method : {"create", "read", "update", "patch", "delete"}) {
        SCOPED_TRACE(method);
        server.reset();
        // The node exists, so only the subject can be what is refused.
        server.fillStore({{deep, R"({"a":0})"}});
        // Counted instead of taken as 1, because writing a deep key also leaves keys for its
        // ancestors.
        const std::size_t nodes = server.storeContents().size();
        const bool withData = method != "read" && method != "delete";
        EXPECT_EQ(server.send(call(method, params(deep, withData))), failure(invalidDataError));
        EXPECT_EQ(server.storeContents().size(), nodes);
        EXPECT_EQ(server.storeContents()[deep], R"({"a":0})");
        EXPECT_TRUE(server.frames().empty());
    }
}

TEST_F(SubjectLimits, ABatchWithADeepSubjectStoresNothing) {
    const std::string deep = "/p" + nested(20000);
    const std::string writes = "[" + call("create", params("/ok", true), 1) + "," +
                               call("create", params(deep, true), 2) + "," +
                               call("patch", params("/ok", true), 3) + "]";
    // The two writes to /ok would be accepted on their own; they fail because they share a batch
    // with the deep one. Each still gets an error under its own id.
    EXPECT_EQ(server.send(writes), "[" + failure(invalidDataError, 1) + "," + failure(invalidDataError, 2) +
                                       "," + failure(invalidDataError, 3) + "]");
    EXPECT_TRUE(server.storeContents().empty());
    EXPECT_TRUE(server.frames().empty());

    // Reads are answered one by one: only the deep one is refused.
    server.fillStore({{"/ok", "1"}});
    const std::string reads =
        "[" + call("read", params(deep, false), 1) + "," + call("read", params("/ok", false), 2) + "]";
    EXPECT_EQ(server.send(reads), "[" + failure(invalidDataError, 1) + "," +
                                      result(R"({"data":1,"references":{},"subject":"/ok"})", 2) + "]");
}

}  // namespace
