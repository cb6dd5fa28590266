/*
 * Sends JSON-RPC batches to a server and compares the reply array, the frames that announce
 * changes and the whole store with what each case lists. One parameterized test body runs the
 * cases, which come in three groups: reads, pings and refused mixtures; writes that commit; and
 * writes that fail as a whole. Replies are compared as text, so the expected strings depend on
 * member order and exact wording.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "ServerHarness.h"

namespace {

// One batch with its expected effects. There can be fewer replies than elements, because a
// notification gets none.
struct BatchCase {
    // Becomes part of the test's name, so it must be unique within its group and hold only
    // letters, digits and underscores.
    const char* name;
    std::map<std::string, std::string> stored;  // the store before the batch
    std::vector<std::string> elements;
    std::vector<std::string> replies;
    std::vector<std::string> frames;
    std::map<std::string, std::string> after;  // the whole store after the batch
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class Batches : public ::testing::TestWithParam<BatchCase> {
protected:
    // The tests share one harness, so each has to start from a reset server.
    void SetUp() override { server.reset(); }
    ServerHarness& server = ServerHarness::get();
};

// Joins texts that are already JSON and adds no quotes: "1" and "2" become [1,2], and an empty
// list becomes [].
std::string array(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += (joined.empty() ? "" : ",") + text;
    return "[" + joined + "]";
}

TEST_P(Batches, AnswerEveryElementAndStoreAllOrNothing) {
    const BatchCase& c = GetParam();
    server.fillStore(c.stored);
    // Fetches and discards the frames that filling the store may have caused, so that the later
    // call is compared with the batch's frames alone.
    server.frames();
    EXPECT_EQ(server.send(array(c.elements)), array(c.replies));
    EXPECT_EQ(server.frames(), c.frames);
    EXPECT_EQ(server.storeContents(), c.after);
}

// The data is pasted in as JSON, while the subject gets its quotes here: "/b" with "2" gives
// {"data":2,"subject":"/b"}.
std::string create(const std::string& subject, const std::string& data, int id) {
    return call("create", R"({"data":)" + data + R"(,"subject":")" + subject + R"("})", id);
}
std::string subjectOnly(const std::string& method, const std::string& subject, int id) {
    return call(method, R"({"subject":")" + subject + R"("})", id);
}
std::string ping(int id) { return R"({"id":)" + std::to_string(id) + R"(,"jsonrpc":"2.0","method":"ping"})"; }
// A successful create is answered with its own params, so this takes the same arguments as
// create().
std::string created(const std::string& subject, const std::string& data, int id) {
    return result(R"({"data":)" + data + R"(,"subject":")" + subject + R"("})", id);
}
const std::string pong1 = result(R"(["pong"])", 1);
// It has no id and so gets no reply; had it been run, /note would show up in the store.
const std::string notification =
    R"({"jsonrpc":"2.0","method":"create","params":{"data":1,"subject":"/note"}})";
const std::string invalidRequest =
    R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"})";
// Just the error object: failure() combines it with an id, so one text serves each refused
// request.
const std::string mixed = R"({"code":500,"message":"mixed read/write in batch."})";

// A read beside a create fails both requests, and the create leaves no trace. In the four-element
// mixture the notification gets no entry and 5 keeps its own with a null id, which leaves three
// replies. A create sent as a notification does not turn a batch of reads into a mixed one, and it
// is not run either. Without writes an error stays with its element: reading /missing or calling
// nosuch does not disturb the neighbours.
INSTANTIATE_TEST_SUITE_P(
    ReadsAndMixed, Batches,
    ::testing::Values(
        BatchCase{"ReadAndCreateAreRefusedTogether",
                  {{"/a", "1"}},
                  {subjectOnly("read", "/a", 1), create("/b", "2", 2)},
                  {failure(mixed, 1), failure(mixed, 2)},
                  {},
                  {{"/a", "1"}}},
        BatchCase{"MixedBatchKeepsTheEntriesOfUnreadableElementsOnly",
                  {},
                  {subjectOnly("read", "/a", 1), notification, "5", create("/b", "2", 3)},
                  {failure(mixed, 1), invalidRequest, failure(mixed, 3)},
                  {},
                  {}},
        BatchCase{"ReadsAreAnsweredOneByOneAndWriteNothing",
                  {{"/a", "1"}},
                  {subjectOnly("read", "/a", 1), ping(2), subjectOnly("read", "/missing", 3), notification},
                  {result(R"({"data":1,"references":{},"subject":"/a"})", 1), result(R"(["pong"])", 2),
                   failure(R"({"code":104,"data":{"subject":"/missing"},"message":"NotFound: "})", 3)},
                  {},
                  {{"/a", "1"}}},
        BatchCase{"UnreadableElementNextToPing", {}, {ping(1), "5"}, {pong1, invalidRequest}, {}, {}},
        BatchCase{"UnknownMethodNextToPing",
                  {},
                  {ping(1), R"({"id":2,"jsonrpc":"2.0","method":"nosuch"})"},
                  {pong1, R"({"error":{"code":-32601,"message":"Method not found"},"id":2,"jsonrpc":"2.0"})"},
                  {},
                  {}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

// Elements work on the store as it was before the batch, not on each other's results. Both patches
// of /p start from {"a":1,"c":3}: the first answers {"c":3}, the second {"a":1,"b":2,"c":3}, and
// the second is what stays. In the same way two creates of /n both succeed, with two creation
// frames and the later value stored. The subject /p/ is answered and announced as /p, and creating
// /n/m also stores a parent /n with empty content but announces only /n/m.
INSTANTIATE_TEST_SUITE_P(
    Writes, Batches,
    ::testing::Values(
        BatchCase{"TwoCreatesCommitAndAreAnnouncedInOrder",
                  {},
                  {create("/a", "1", 1), create("/b", "2", 2)},
                  {created("/a", "1", 1), created("/b", "2", 2)},
                  {changedFrame("/a", "creation"), changedFrame("/b", "creation")},
                  {{"/a", "1"}, {"/b", "2"}}},
        BatchCase{"PingReportsNoChangeToAnnounce",
                  {},
                  {ping(1), create("/z", "1", 2)},
                  {pong1, created("/z", "1", 2)},
                  {changedFrame("/z", "creation")},
                  {{"/z", "1"}}},
        BatchCase{"NotificationInAWriteBatchIsNeitherRunNorAnswered",
                  {},
                  {notification, create("/z", "1", 2)},
                  {created("/z", "1", 2)},
                  {changedFrame("/z", "creation")},
                  {{"/z", "1"}}},
        BatchCase{"EveryWriteMethodInOneBatch",
                  {{"/u", "1"}, {"/p", R"({"a":1,"c":3})"}, {"/d", R"({"old":true})"}},
                  {call("update", R"({"data":2,"subject":"/u"})", 1),
                   call("patch", R"({"data":{"a":null},"subject":"/p"})", 2),
                   call("patch", R"({"data":{"b":2},"subject":"/p/"})", 3), subjectOnly("delete", "/d", 4),
                   create("/n/m", "5", 5)},
                  {result(R"({"data":2,"subject":"/u"})", 1), result(R"({"data":{"c":3},"subject":"/p"})", 2),
                   result(R"({"data":{"a":1,"b":2,"c":3},"subject":"/p"})", 3),
                   result(R"({"data":{"old":true},"subject":"/d"})", 4), created("/n/m", "5", 5)},
                  {changedFrame("/u", "update"), changedFrame("/p", "update"), changedFrame("/p", "update"),
                   changedFrame("/d", "removal"), changedFrame("/n/m", "creation")},
                  {{"/u", "2"}, {"/p", R"({"a":1,"b":2,"c":3})"}, {"/n", ""}, {"/n/m", "5"}}},
        BatchCase{"ElementsTestOnlyTheCommittedStoreSoTwoCreatesOfOneNodeSucceed",
                  {},
                  {create("/n", R"({"v":1})", 1), create("/n", R"({"v":2})", 2)},
                  {created("/n", R"({"v":1})", 1), created("/n", R"({"v":2})", 2)},
                  {changedFrame("/n", "creation"), changedFrame("/n", "creation")},
                  {{"/n", R"({"v":2})"}}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

const std::string existsE = R"({"code":409,"data":{"subject":"/e"},"message":"Node already exists."})";
const std::string notFound = R"({"code":-32601,"message":"Method not found"})";
const std::string missing = R"({"code":104,"data":{"subject":"/missing"},"message":"NotFound: "})";
const std::string invalid = R"({"code":-32600,"message":"Invalid Request"})";
const std::string absentN = R"({"code":410,"data":{"subject":"/n"},"message":"Node does not exists."})";

// One failing element undoes the whole batch: no frames, the store as before, and the same error
// under the id of each readable request, even one that came earlier and would have succeeded
// alone. Since elements see only the committed store, an update of /n created in the same batch
// fails with 410, and a create of /e after its delete fails with 409. An unknown method, which
// fails alone beside a ping, here takes the create down with it.
INSTANTIATE_TEST_SUITE_P(
    RolledBack, Batches,
    ::testing::Values(BatchCase{"FirstElementsErrorGoesToEveryRequest",
                                {{"/e", "1"}},
                                {create("/e", "2", 1), notification, create("/n", "3", 2)},
                                {failure(existsE, 1), failure(existsE, 2)},
                                {},
                                {{"/e", "1"}}},
                      BatchCase{"UnknownMethod",
                                {},
                                {create("/x", "1", 1), R"({"id":2,"jsonrpc":"2.0","method":"nosuch"})"},
                                {failure(notFound, 1), failure(notFound, 2)},
                                {},
                                {}},
                      BatchCase{"DeleteOfMissingNode",
                                {},
                                {subjectOnly("delete", "/missing", 1), create("/y", "1", 2)},
                                {failure(missing, 1), failure(missing, 2)},
                                {},
                                {}},
                      BatchCase{"UnreadableElementKeepsItsOwnEntry",
                                {},
                                {create("/q", "1", 1), "5"},
                                {failure(invalid, 1), invalidRequest},
                                {},
                                {}},
                      BatchCase{"CreateThenUpdateOfANewNode",
                                {},
                                {create("/n", "1", 1), call("update", R"({"data":2,"subject":"/n"})", 2)},
                                {failure(absentN, 1), failure(absentN, 2)},
                                {},
                                {}},
                      BatchCase{"DeleteThenCreateOfOneNode",
                                {{"/e", "1"}},
                                {subjectOnly("delete", "/e", 1), create("/e", "2", 2)},
                                {failure(existsE, 1), failure(existsE, 2)},
                                {},
                                {{"/e", "1"}}}),
    [](const ::testing::TestParamInfo<BatchCase>& info) { return std::string(info.param.name); });

}  // namespace
