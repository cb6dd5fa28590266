/*
 * Checks three small pieces that the command processors share: the in-place normalising of a
 * subject, the translation of a LevelDB status into a JSON-RPC error, and the handing of one store
 * and one publish function to the dispatcher and to a processor. The first two are tables run
 * through parameterised tests, so a new case is one more row. The wiring test does not open the
 * store; it compares pointers and calls the publisher directly.
 */
#include <Poco/Logger.h>
#include <gtest/gtest.h>
#include <leveldb/status.h>

#include <memory>
#include <string>
#include <vector>

#include "Corvant/methods/CommandDispatcher.h"
#include "Corvant/methods/ICommandProcessor.h"
#include "Corvant/methods/LevelDBStatusToError.h"
#include "Corvant/methods/PingProcessor.h"

namespace {

struct SubjectCase {
    const char* given;
    const char* normalised;
};

class NormalizeSubject : public ::testing::TestWithParam<SubjectCase> {};

// At most one slash goes from the end, and a lone "/" stays: "/a//" becomes "/a/" and "//" becomes
// "/". A missing leading slash is not added, so "a/" ends as "a".
TEST_P(NormalizeSubject, EmptyIsRootAndOneTrailingSlashGoes) {
    std::string subject = GetParam().given;
    ICommandProcessor::normalizeSubject(subject);
    EXPECT_EQ(subject, GetParam().normalised);
}

INSTANTIATE_TEST_SUITE_P(Subjects, NormalizeSubject,
                         ::testing::Values(SubjectCase{"", "/"}, SubjectCase{"/", "/"},
                                           SubjectCase{"//", "/"}, SubjectCase{"/x", "/x"},
                                           SubjectCase{"/x/", "/x"}, SubjectCase{"/a//", "/a/"},
                                           SubjectCase{"a", "a"}, SubjectCase{"a/", "a"}));

struct StatusCase {
    leveldb::Status status;
    int code;
    const char* message;
};

class StatusToError : public ::testing::TestWithParam<StatusCase> {};

// The message keeps the prefix LevelDB puts before the text, so NotFound with an empty slice gives
// "NotFound: " with its trailing space. The second argument must come back unchanged as the
// error's data.
TEST_P(StatusToError, KindGivesTheCodeAndTheStatusTextIsTheMessage) {
    const jsonrpc::Error error = LevelDBStatusToError(GetParam().status, {{"subject", "/s"}});
    EXPECT_EQ(error.code(), GetParam().code);
    EXPECT_EQ(error.message(), GetParam().message);
    EXPECT_EQ(error.data(), (jsonrpc::Json{{"subject", "/s"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StatusToError,
    ::testing::Values(StatusCase{leveldb::Status::Corruption("bad block"), 101, "Corruption: bad block"},
                      StatusCase{leveldb::Status::IOError("disk"), 102, "IO error: disk"},
                      StatusCase{leveldb::Status::InvalidArgument("key"), 103, "Invalid argument: key"},
                      StatusCase{leveldb::Status::NotFound(leveldb::Slice()), 104, "NotFound: "},
                      StatusCase{leveldb::Status::NotSupported("op"), 105, "Not implemented: op"}));

TEST(Wiring, TheDispatcherAndEachProcessorServeTheStoreAndThePublisherTheyAreHanded) {
    const auto store = std::make_shared<LDB>();
    std::vector<std::string> announced;
    // Captures announced by reference, so that vector has to outlive the dispatcher and the
    // processor; it is declared before them and so destroyed after them.
    const PublishFunction publish = [&announced](const std::string& subject, const std::string& type) {
        announced.push_back(subject + " " + type);
    };
    Poco::Logger& logger = Poco::Logger::get("WiringTest");
    const CommandDispatcher dispatcher(store, publish, logger);
    const PingProcessor processor(store, publish, logger);

    EXPECT_EQ(dispatcher.getLDB(), store);
    EXPECT_EQ(processor.getLDB(), store);
    dispatcher.getPublisher()("/d", "creation");
    processor.getPublisher()("/p", "update");
    EXPECT_EQ(announced, (std::vector<std::string>{"/d creation", "/p update"}));
}

}  // namespace
