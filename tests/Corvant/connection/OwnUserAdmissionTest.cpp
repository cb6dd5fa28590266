#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "Corvant/connection/OwnUserAdmission.h"
#include "testing/support/CapturingChannel.h"

namespace {

const uid_t own = ::geteuid();

std::string refusal(const std::string& uid) { return "[Test] Access denied to a peer from uid " + uid; }

const std::string furtherRefusals =
    "[Test] Access denied to a peer from further uids; their refusals are not logged";

class OwnUserAdmissionTest : public ::testing::Test {
protected:
    struct Row {
        const char* name;
        std::optional<uid_t> uid;
        bool admitted;
        std::vector<std::string> logged;
    };

    // Each row's connection in turn: whether it is let in, and the warnings it adds to the log.
    void check(const std::vector<Row>& rows) {
        for (const auto& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(admission.admits(row.uid), row.admitted);
            EXPECT_EQ(logged(), row.logged);
        }
    }

    // The warnings logged since the last call.
    std::vector<std::string> logged() {
        std::vector<std::string> lines;
        for (const auto& entry : log->entries()) {
            EXPECT_EQ(entry.priority, Poco::Message::PRIO_WARNING) << entry.text;
            lines.push_back(entry.text);
        }
        log->clear();
        return lines;
    }

    Poco::AutoPtr<testsupport::CapturingChannel> log;
    zmqlayer::OwnUserAdmission admission{testsupport::capturingLogger("OwnUserAdmissionTest", log), "[Test] ",
                                         "a peer"};
};

// However often another user comes, one warning says so.
TEST_F(OwnUserAdmissionTest, LetsInOnlyTheOwnUserAndLogsTheFirstRefusalOfEachOther) {
    const uid_t other = own + 1;
    const uid_t third = own + 2;
    check({
        {"own user", own, true, {}},
        {"another", other, false, {refusal(std::to_string(other))}},
        {"the same again", other, false, {}},
        {"unknown", std::nullopt, false, {refusal("unknown")}},
        {"unknown again", std::nullopt, false, {}},
        {"a third", third, false, {refusal(std::to_string(third))}},
        {"another, later", other, false, {}},
        {"own user again", own, true, {}},
    });
}

// A user of a range of many uids: past 64 refused users, one line says so, and the log hears no more,
// however many uids come, and however often.
TEST_F(OwnUserAdmissionTest, LogsSixtyFourRefusedUsersThenOneLineForAllFurtherOnes) {
    const uid_t first = own + 1;
    for (uid_t uid = first; uid < first + 63; ++uid) {
        EXPECT_FALSE(admission.admits(uid));
        EXPECT_EQ(logged(), std::vector<std::string>{refusal(std::to_string(uid))});
    }
    const uid_t next = first + 63;
    check({
        {"the 64th user", std::nullopt, false, {refusal("unknown")}},
        {"a logged user again", first, false, {}},
        {"the 65th user", next, false, {furtherRefusals}},
        {"the 65th again", next, false, {}},
        {"the 66th", next + 1, false, {}},
        {"unknown again", std::nullopt, false, {}},
        {"a logged user once more", first + 62, false, {}},
        {"own user", own, true, {}},
    });
    for (uid_t uid = next + 2; uid < next + 100000; ++uid) EXPECT_FALSE(admission.admits(uid));
    EXPECT_EQ(logged(), std::vector<std::string>{});
    check({{"own user after them all", own, true, {}}});
}

}  // namespace
