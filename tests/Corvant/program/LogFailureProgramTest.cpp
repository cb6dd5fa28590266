// The server while its log file cannot be written: every line that fails is dropped and nothing else
// changes, and once lines can be written again one line says how many were lost.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "RepoClient/RepoClient.h"
#include "testing/corvant/ServerProcess.h"
#include "testing/signingroad/EnrolledRoad.h"
#include "testing/signingroad/SignatureCheck.h"
#include "testing/support/TemporaryDirectory.h"
#include "testing/support/enterOwnMountNamespace.h"

namespace programtest {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What stops the server's log file from taking lines, and what lets it take them again.
class LogFailure {
public:
    virtual ~LogFailure() = default;
    virtual std::filesystem::path logFile() const = 0;
    virtual void start(pid_t server) = 0;
    virtual void end(pid_t server) = 0;
};

// A limit on the size of the server's files a few bytes past the log's end, so that the first line
// that fails leaves part of itself behind. The log starts with a megabyte of padding, so that the
// store's files stay well below the limit.
class FileSizeLimit : public LogFailure {
public:
    FileSizeLimit() {
        std::ofstream padding(logFile());
        std::filesystem::permissions(
            logFile(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        for (int line = 0; line < 16384; ++line) padding << std::string(63, '-') << '\n';
    }
    std::filesystem::path logFile() const override { return directory.path() / "Corvant.log"; }
    void start(pid_t server) override { limit(server, std::filesystem::file_size(logFile()) + 10); }
    void end(pid_t server) override { limit(server, RLIM_INFINITY); }

private:
    static void limit(pid_t server, rlim_t size) {
        const rlimit limit{size, RLIM_INFINITY};
        ASSERT_EQ(::prlimit(server, RLIMIT_FSIZE, &limit, nullptr), 0) << std::strerror(errno);
    }

    testsupport::TemporaryDirectory directory;
};

// A file system of one megabyte for the log alone, which another file fills up. It is mounted in a
// mount namespace of the test's own, which the server shares, so that it goes with them even when
// they are killed, and the temporary directory under it can always be removed.
class FullFileSystem : public LogFailure {
public:
    FullFileSystem() {
        mounted = testsupport::enterOwnMountNamespace() &&
                  ::mount("tmpfs", folder().c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
        if (!mounted) refusal = std::strerror(errno);
    }
    ~FullFileSystem() override {
        if (mounted) ::umount2(folder().c_str(), MNT_DETACH);
    }
    // Why the file system could not be made, if it could not.
    std::optional<std::string> refused() const { return mounted ? std::nullopt : std::optional(refusal); }

    std::filesystem::path logFile() const override { return folder() / "Corvant.log"; }
    void start(pid_t) override {
        std::ofstream filler(folder() / "filler");
        const std::string block(4096, '-');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    void end(pid_t) override { std::filesystem::remove(folder() / "filler"); }

private:
    std::filesystem::path folder() const { return directory.path(); }

    testsupport::TemporaryDirectory directory;
    bool mounted = false;
    std::string refusal;
};

struct Row {
    const char* name;
    const char* level;
    bool fullFileSystem;
    std::vector<std::string> settings;  // further "key = value" lines
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LogFailureProgram : public ::testing::TestWithParam<Row> {};

// Requests and a signature through the connector, each answered as with a working log.
void work(testsupport::EnrolledRoad& enrolled, const std::string& round) {
    RepoClient::Limits limits;
    limits.signatureLimit = 60s;
    const auto client = RepoClient::create(limits);
    ASSERT_TRUE(client);
    const auto answer = [&client](const std::string& method, const json& params) {
        json result;
        EXPECT_TRUE(client->send_request(RepoClient::get_id(), method, params, result)) << method;
        return result;
    };
    const std::string subject = "/notes/" + round;
    EXPECT_EQ(answer("ping", json::object()), json::array({"pong"}));
    EXPECT_EQ(answer("create", {{"subject", subject}, {"data", {{"v", 1}}}}),
              json({{"subject", subject}, {"data", {{"v", 1}}}}));
    EXPECT_EQ(answer("read", {{"subject", subject}}),
              json({{"subject", subject}, {"data", {{"v", 1}}}, {"references", json::object()}}));

    CardData card = enrolled.card();
    const auto hash = testsupport::sha256Of(round);
    std::string requestPath;
    ASSERT_TRUE(client->CreateSignatureRequest(
        card, card.keys[0].keyId, static_cast<tavrel::CryptoMechanism>(0x40), round, hash, requestPath));
    json node;
    ASSERT_TRUE(client->GetSignature(requestPath, node)) << "no answer to the signature request";
    ASSERT_EQ(node["data"]["state"], "done") << node.dump();
    EXPECT_TRUE(testsupport::verifiesSha256Signature(
        card.keys[0].certificate, hash, RepoClient::fromBase64(node["data"]["value"].get<std::string>()),
        false));
}

// The counts of the lines that tell of dropped lines.
std::vector<int> droppedCounts(const std::filesystem::path& log) {
    static const std::regex notice(
        R"(\[Corvant\] Log lines dropped because they could not be written: (\d+))");
    std::vector<int> counts;
    std::ifstream lines(log);
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, match, notice)) counts.push_back(std::stoi(match[1]));
    return counts;
}

// Two archives of earlier logs beside it, each holding its own name.
void makeArchives(const std::filesystem::path& log) {
    for (const char* number : {".0", ".1"}) std::ofstream(log.string() + number) << number;
}

TEST_P(LogFailureProgram, LinesThatCannotBeWrittenAreDroppedAndNothingElseChanges) {
    const Row& row = GetParam();
    std::unique_ptr<LogFailure> failure;
    if (row.fullFileSystem) {
        auto fileSystem = std::make_unique<FullFileSystem>();
        if (const auto refused = fileSystem->refused())
            GTEST_SKIP() << "no file system of its own: " << *refused;
        failure = std::move(fileSystem);
    } else {
        failure = std::make_unique<FileSizeLimit>();
    }
    testsupport::EnrolledRoad::Settings settings;
    settings.logLevel = row.level;
    settings.moreSettings = row.settings;
    settings.moreSettings.push_back("logging.channels.c1.path = " + failure->logFile().string());
    makeArchives(failure->logFile());
    testsupport::EnrolledRoad enrolled(settings);
    testsupport::ServerProcess& server = enrolled.road().server();
    const auto report = [&] {
        return server.standardError() + "\nlog:\n" + testsupport::readFile(failure->logFile());
    };

    failure->start(server.pid());
    work(enrolled, "failing");
    failure->end(server.pid());
    work(enrolled, "again");
    failure->start(server.pid());
    server.signal(SIGTERM);
    const auto status = server.waitForExit();
    ASSERT_TRUE(status) << "the server did not stop\n" << report();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                                 << report();

    const std::vector<int> counts = droppedCounts(failure->logFile());
    ASSERT_EQ(counts.size(), 1u) << report();
    EXPECT_GT(counts[0], 0);
    for (const char* number : {".0", ".1"})
        EXPECT_EQ(testsupport::readFile(failure->logFile().string() + number), number)
            << "archive " << number;
    EXPECT_FALSE(std::filesystem::exists(failure->logFile().string() + ".2"));
}

const Row rows[] = {
    {"SignatureAtInformation", "information", false, {}},
    {"RequestsAtTrace", "trace", false, {}},
    // A log that fails is not rotated for it, with older archives purged.
    {"RotatingLogAtTrace",
     "trace",
     false,
     {"logging.channels.c1.rotation = 10 M", "logging.channels.c1.archive = number",
      "logging.channels.c1.purgeCount = 2"}},
    {"FullFileSystemAtTrace", "trace", true, {}},
};

INSTANTIATE_TEST_SUITE_P(Failures, LogFailureProgram, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace programtest
