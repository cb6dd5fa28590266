#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "Corvant/connection/OwnUserAdmission.h"
#include "testing/support/CapturingChannel.h"

namespace {

std::vector<std::string> texts(const std::vector<testsupport::CapturingChannel::Entry>& entries) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) lines.push_back(entry.text);
    return lines;
}

// However often another user comes, one warning says so.
TEST(OwnUserAdmission, LetsInOnlyTheOwnUserAndLogsTheFirstRefusalOfEachOther) {
    Poco::AutoPtr<testsupport::CapturingChannel> log;
    zmqlayer::OwnUserAdmission admission(testsupport::capturingLogger("OwnUserAdmissionTest", log), "[Test] ",
                                         "a peer");
    const uid_t own = ::geteuid();
    const uid_t other = own + 1;
    const uid_t third = own + 2;
    const auto refusal = [](const std::string& uid) {
        return "[Test] Access denied to a peer from uid " + uid;
    };
    const struct {
        const char* name;
        std::optional<uid_t> uid;
        bool admitted;
        std::vector<std::string> logged;
    } cases[] = {
        {"own user", own, true, {}},
        {"another", other, false, {refusal(std::to_string(other))}},
        {"the same again", other, false, {}},
        {"unknown", std::nullopt, false, {refusal("unknown")}},
        {"unknown again", std::nullopt, false, {}},
        {"a third", third, false, {refusal(std::to_string(third))}},
        {"another, later", other, false, {}},
        {"own user again", own, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(admission.admits(c.uid), c.admitted);
        const auto entries = log->entries();
        EXPECT_EQ(texts(entries), c.logged);
        for (const auto& entry : entries) EXPECT_EQ(entry.priority, Poco::Message::PRIO_WARNING);
        log->clear();
    }
}

}  // namespace
