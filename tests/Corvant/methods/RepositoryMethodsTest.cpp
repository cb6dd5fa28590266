/*
 * Runs JSON-RPC requests through the whole request path and checks three effects together: the
 * reply text, the frames announced and the store left behind. One table drives the sequential
 * cases, each with a starting store, requests in order and the keys to look up afterwards. A
 * second table repeats a create while the test holds the store's write lock, to show that the
 * check for an existing node and the write both happen under that lock. Both fixtures empty the
 * one shared harness before each test, so no case depends on another.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ServerHarness.h"

namespace {

using namespace std::chrono_literals;

struct Step {
    std::string request;
    std::string reply;
    // What this step alone must announce; an empty list demands that it announced nothing.
    std::vector<std::string> frames;
};

struct MethodCase {
    const char* name;
    std::map<std::string, std::string> stored;  // the store before the first step
    std::vector<Step> steps;
    // Keys left out of this map are not checked, so a case has to name each key whose absence
    // matters.
    std::map<std::string, std::optional<std::string>> after;  // nullopt: the key is absent
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct's raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class RepositoryMethods : public ::testing::TestWithParam<MethodCase> {
protected:
    void SetUp() override { server.reset(); }
    ServerHarness& server = ServerHarness::get();
};

TEST_P(RepositoryMethods, AnswerStoreAndAnnounce) {
    const MethodCase& c = GetParam();
    server.fillStore(c.stored);
    // Drops what is pending, so that the first step is compared only with its own frames.
    server.frames();
    for (const Step& step : c.steps) {
        SCOPED_TRACE(step.request);
        // Compared as text, so the order of keys counts: expected replies have their keys in
        // alphabetical order at each level.
        EXPECT_EQ(server.send(step.request), step.reply);
        EXPECT_EQ(server.frames(), step.frames);
    }
    // One snapshot after the last step; the states between steps show only through replies and
    // frames.
    const auto contents = server.storeContents();
    for (const auto& [key, value] : c.after) {
        const auto found = contents.find(key);
        // An absent key becomes nullopt, which keeps it apart from a key stored with an empty
        // value, as "/p" is once "/p/q" has been written.
        EXPECT_EQ(found == contents.end() ? std::nullopt : std::optional<std::string>(found->second), value)
            << key;
    }
}

// The words for the kind of change that go into a frame. Patch has none of its own: it announces
// the same word as update.
const std::string creation = "creation";
const std::string updated = "update";
const std::string removed = "removal";
const std::string invalidData = R"({"code":106,"message":"Invalid data"})";

// Rules these rows fix: create echoes the subject as sent but stores and announces it normalised,
// "/x/" as "/x". Writing "/a/b" leaves "/a" with an empty value, which reads as {}, blocks a
// create, and can be patched or deleted; deleting "/a" keeps "/a/b". Patch merges, so {"a":1} with
// {"a":null,"b":2} gives {"b":2}, and the non-object 5 then replaces all of it. Update echoes its
// params, even the unknown "extra", while patch answers with the merged value.
INSTANTIATE_TEST_SUITE_P(
    Single, RepositoryMethods,
    ::testing::Values(
        MethodCase{"CreateStoresNormalisedSubjectAndRepeatsParams",
                   {},
                   {{call("create", R"({"data":{"a":1},"subject":"/x/"})"),
                     result(R"({"data":{"a":1},"subject":"/x/"})"),
                     {changedFrame("/x", creation)}}},
                   {{"/x", R"({"a":1})"}, {"/x/", std::nullopt}}},
        MethodCase{"CreateOfExistingNodeIsRefused",
                   {{"/x", R"({"a":1})"}},
                   {{call("create", R"({"data":{"a":2},"subject":"/x"})"),
                     failure(R"({"code":409,"data":{"subject":"/x"},"message":"Node already exists."})"),
                     {}}},
                   {{"/x", R"({"a":1})"}}},
        MethodCase{"CreateOfImplicitAncestorIsRefused",
                   {{"/p/q", "{}"}},
                   {{call("create", R"({"data":1,"subject":"/p"})"),
                     failure(R"({"code":409,"data":{"subject":"/p"},"message":"Node already exists."})"),
                     {}}},
                   {{"/p", ""}}},
        MethodCase{"RootReadsWithTopLevelNamesWhetherEmptyOrSlash",
                   {{"/cards", "{}"}, {"/providers", "{}"}},
                   {{call("read", R"({"subject":""})"),
                     result(R"({"data":{},"references":{"/":["cards","providers"]},"subject":"/"})"),
                     {}},
                    {call("read", R"({"subject":"/"})"),
                     result(R"({"data":{},"references":{"/":["cards","providers"]},"subject":"/"})"),
                     {}}},
                   {{"/", std::nullopt}}},
        MethodCase{"ReadOfTrailingSlashAnswersTheNodeAndAnImplicitAncestorIsEmpty",
                   {{"/cards/c1", R"({"k":1})"}},
                   {{call("read", R"({"subject":"/cards/"})"),
                     result(R"({"data":{},"references":{"cards":["c1"]},"subject":"/cards"})"),
                     {}}},
                   {}},
        MethodCase{"ReadOfMissingNodeIsNotFound",
                   {},
                   {{call("read", R"({"subject":"/nope"})"),
                     failure(R"({"code":104,"data":{"subject":"/nope"},"message":"NotFound: "})"),
                     {}}},
                   {}},
        MethodCase{"UpdateReplacesTheWholeValue",
                   {{"/u", R"({"a":1,"b":2})"}},
                   {{call("update", R"({"data":{"c":3},"extra":true,"subject":"/u"})"),
                     result(R"({"data":{"c":3},"extra":true,"subject":"/u"})"),
                     {changedFrame("/u", updated)}}},
                   {{"/u", R"({"c":3})"}}},
        MethodCase{"UpdateNeverCreates",
                   {},
                   {{call("update", R"({"data":{"a":1},"subject":"/nope"})"),
                     failure(R"({"code":104,"data":{"subject":"/nope"},"message":"NotFound: "})"),
                     {}}},
                   {{"/nope", std::nullopt}}},
        MethodCase{"MissingOrMistypedParamsWriteNothing",
                   {{"/x", R"({"a":1})"}},
                   {{call("create", R"({"subject":"/n"})"), failure(invalidData), {}},
                    {call("create", R"({"data":{},"subject":5})"), failure(invalidData), {}},
                    {call("update", R"({"subject":"/x"})"), failure(invalidData), {}},
                    {R"({"id":1,"jsonrpc":"2.0","method":"patch"})", failure(invalidData), {}}},
                   {{"/n", std::nullopt}, {"/x", R"({"a":1})"}}},
        MethodCase{"PatchMergesAndANonObjectPatchReplaces",
                   {{"/x", R"({"a":1})"}},
                   {{call("patch", R"({"data":{"a":null,"b":2},"subject":"/x"})"),
                     result(R"({"data":{"b":2},"subject":"/x"})"),
                     {changedFrame("/x", updated)}},
                    {call("patch", R"({"data":5,"subject":"/x"})"),
                     result(R"({"data":5,"subject":"/x"})"),
                     {changedFrame("/x", updated)}}},
                   {{"/x", "5"}}},
        MethodCase{"PatchOfImplicitAncestorStartsFromEmptyObject",
                   {{"/a/b", "{}"}},
                   {{call("patch", R"({"data":{"n":1},"subject":"/a"})"),
                     result(R"({"data":{"n":1},"subject":"/a"})"),
                     {changedFrame("/a", updated)}}},
                   {{"/a", R"({"n":1})"}}},
        MethodCase{"DeleteRemovesOnlyTheNode",
                   {{"/a/b", R"({"b":1})"}},
                   {{call("delete", R"({"subject":"/a"})"),
                     result(R"({"data":{},"subject":"/a"})"),
                     {changedFrame("/a", removed)}},
                    {call("read", R"({"subject":"/a/b"})"),
                     result(R"({"data":{"b":1},"references":{},"subject":"/a/b"})"),
                     {}},
                    {call("read", R"({"subject":"/a"})"),
                     failure(R"({"code":104,"data":{"subject":"/a"},"message":"NotFound: "})"),
                     {}},
                    {call("delete", R"({"subject":"/a"})"),
                     failure(R"({"code":104,"data":{"subject":"/a"},"message":"NotFound: "})"),
                     {}}},
                   {{"/a", std::nullopt}, {"/a/b", R"({"b":1})"}}}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// Another writer of the store (a connector thread) may write between a request's test of a node
// and its own write. Holding the store's write lock plays that writer: it writes /x while the
// request waits, and the request must then see /x and leave the other writer's value alone.
struct RaceCase {
    const char* name;
    std::string request;
    std::string reply;
};

void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

class StoreLock : public ::testing::TestWithParam<RaceCase> {
protected:
    void SetUp() override { server.reset(); }
    ServerHarness& server = ServerHarness::get();
};

// The order of steps is the test: take the lock, start the create on another thread, see it wait,
// write /x here, then let go. The create must now find /x and answer 409. Had it looked for the
// node before it got the lock, it would have found none and overwritten the connector's value.
TEST_P(StoreLock, AWriteOfAnotherThreadIsNeverLost) {
    const RaceCase& c = GetParam();
    LDB::WriteGuard guard = server.store().lockWrites();
    // Needs std::launch::async: a deferred call would run only when its value is asked for, so it
    // would never come to wait on the lock.
    auto reply = std::async(std::launch::async, [&] { return server.send(c.request); });
    // The request must be blocked on the lock; one that answers first has tested and written /x
    // without it.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // Ends in one of three ways: the request waits at the lock, it has already answered, or 30
    // seconds have passed. Waiting for 0s only asks for the future's state and does not block.
    while (server.store().waitingWriters() == 0 && reply.wait_for(0s) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Sampled before the unlock, because the count drops as soon as the request gets the lock. The
    // check itself comes later, so that a failure here still lets the request run to its end.
    const bool blocked = server.store().waitingWriters() == 1;
    // Called while this thread holds the guard, so Write must not wait for a lock its own caller
    // has; if it did, the test would hang here.
    server.store().Write("/x", R"({"by":"connector"})");
    guard.unlock();
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(blocked) << "the request did not wait for the lock";
    EXPECT_EQ(reply.get(), c.reply);
    // The whole map is compared, so this also rules out any key besides /x.
    EXPECT_EQ(server.storeContents(), (std::map<std::string, std::string>{{"/x", R"({"by":"connector"})"}}));
    // Nothing is announced: the write above goes straight to the store, past the dispatcher, and
    // the create is refused.
    EXPECT_EQ(server.frames(), std::vector<std::string>{});
}

const std::string existsX = R"({"code":409,"data":{"subject":"/x"},"message":"Node already exists."})";

// The second row wraps the same create in an array, since a batch with writes must also take the
// lock before it looks for the node. Its reply is an array holding the one failure.
INSTANTIATE_TEST_SUITE_P(
    Create, StoreLock,
    ::testing::Values(RaceCase{"SingleRequest", call("create", R"({"data":{"by":"client"},"subject":"/x"})"),
                               failure(existsX)},
                      RaceCase{"WriteBatch",
                               "[" + call("create", R"({"data":{"by":"client"},"subject":"/x"})") + "]",
                               "[" + failure(existsX) + "]"}),
    [](const ::testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
