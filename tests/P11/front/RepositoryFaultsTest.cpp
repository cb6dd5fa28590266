// The slot poll against a repository that stops answering mid-walk or answers garbage: every call
// returns a defined code in bounded time, and a slot shows a whole card or nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ModuleCalls.h"
#include "P11/device/DeviceMonitor.h"
#include "P11/front/Globals.h"
#include "repostandin/CardNodes.h"
#include "repostandin/Replies.h"
#include "repostandin/ScriptedRepository.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests what the module reports when the repository behind its slot poll goes silent or sends
// malformed replies. The shared fixture starts a scripted repository with two cards and an
// initialised library; a test takes a healthy slot list first, then swaps scripted replies and
// polls again. The silent group runs that poll on a second thread and times both it and a
// competing call. The garbage group restarts the library before the swap and compares the slots,
// serial numbers and object counts that remain. The constant here limits the waits on the second
// thread and lies far above the asserted bounds.
constexpr auto hangGuard = 30s;

// The module's poll limits for the object's lifetime, then the product's again.
class PollLimits {
public:
    // Only the request timeout differs from the defaults. The limits are set through the library's
    // current globals, so the object is created after the fixture has initialised the library; as
    // a local of the test body it is gone before the fixture's members are.
    explicit PollLimits(std::chrono::milliseconds requestTimeout) {
        RepoClientLimits limits = pkcs11::DeviceMonitor::defaultPollLimits();
        limits.requestTimeout = requestTimeout;
        Globals::current().getDeviceMonitor()->setPollLimits(limits);
    }
    ~PollLimits() {
        Globals::current().getDeviceMonitor()->setPollLimits(pkcs11::DeviceMonitor::defaultPollLimits());
    }
    // A copy's destructor would restore the defaults while the first object's limits are still
    // wanted.
    PollLimits(const PollLimits&) = delete;
    PollLimits& operator=(const PollLimits&) = delete;
};

// Two cards, each in its own reader: "alpha" in R0, "beta" in R1.
class FaultyRepository : public testing::Test {
protected:
    // The members are already built when this body runs, so the cards are placed after the library
    // has started and a later poll has to find them.
    FaultyRepository() {
        repository.placeCard("R0", "alpha", 5);
        repository.placeCard("R1", "beta", 6);
    }

    static std::string serialOf(CK_SLOT_ID slotID) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(CKR_OK, C_GetTokenInfo(slotID, &info));
        std::string serial = textOf(info.serialNumber);
        // The serial number is a 16-character field padded with blanks: "account-alpha" fills 13
        // and loses 3 here. For blanks only, find_last_not_of gives npos, which wraps to 0 when 1
        // is added, so the whole text is erased.
        serial.erase(serial.find_last_not_of(' ') + 1);
        return serial;
    }

    // The objects a session on the slot finds.
    static std::size_t objectCount(CK_SLOT_ID slotID) {
        const CK_SESSION_HANDLE hSession = openSession(slotID, readOnly);
        // An empty template matches every object the session can see. A single C_FindObjects call
        // follows, so the count cannot exceed the 64 handles offered.
        EXPECT_EQ(CKR_OK, C_FindObjectsInit(hSession, nullptr, 0));
        std::vector<CK_OBJECT_HANDLE> handles(64);
        CK_ULONG count = 0;
        EXPECT_EQ(CKR_OK, C_FindObjects(hSession, handles.data(), handles.size(), &count));
        EXPECT_EQ(CKR_OK, C_FindObjectsFinal(hSession));
        EXPECT_EQ(CKR_OK, C_CloseSession(hSession));
        return count;
    }

    // Declared before the library, so it is there before the library starts and is destroyed only
    // after the library is.
    ScriptedRepository repository;
    InitializedLibrary library;
};

// ---------------------------------------------------------------------------------------------
// A repository that stops answering at one read of the walk.

class SilentRepository : public FaultyRepository, public testing::WithParamInterface<const char*> {
protected:
    // The test allows twice this, 3 s: one unanswered read fits, while two in a row would use it
    // up.
    static constexpr auto requestBound = 1500ms;

    // Takes an earlier value of repository.requests() as the index of the first later subject.
    // Both iterators come from one local list, so they always match.
    std::vector<std::string> subjectsSince(std::size_t before) const {
        const std::vector<std::string> subjects = repository.subjects();
        return {subjects.begin() + static_cast<std::ptrdiff_t>(before), subjects.end()};
    }
    bool readSince(std::size_t before, const std::string& subject) const {
        const std::vector<std::string> subjects = subjectsSince(before);
        return std::find(subjects.begin(), subjects.end(), subject) != subjects.end();
    }
};

TEST_P(SilentRepository, FailsThePollAtTheFirstUnansweredReadAndRecovers) {
    const std::string silentSubject = GetParam();
    // Creates both slots under the default limits, so that the failing poll has something to drop.
    // The request count is taken afterwards and leaves these reads out.
    ASSERT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    const PollLimits limits(requestBound);
    const std::size_t before = repository.requests();
    repository.replaceReplies(silentSubject, std::nullopt, true);

    const auto started = Clock::now();
    // The poll blocks on the silent read, so it runs on its own thread while the test watches. On
    // an early exit the future's destructor waits for that thread first; the limits, declared
    // before it, are restored afterwards.
    auto poll = std::async(std::launch::async, [] {
        // Starts at a value other than 0, so the 0 expected later must have been written by the
        // call.
        CK_ULONG count = 9;
        const CK_RV rv = C_GetSlotList(CK_FALSE, nullptr, &count);
        return std::make_pair(rv, count);
    });
    // Once the unanswered read is out, a call that waits for the poll's lock waits at most a bound.
    const auto giveUp = Clock::now() + hangGuard;
    while (!readSince(before, silentSubject) && Clock::now() < giveUp) std::this_thread::sleep_for(5ms);
    const auto infoAsked = Clock::now();
    CK_TOKEN_INFO info{};
    EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetTokenInfo(0, &info)) << "the failed poll dropped every slot";
    EXPECT_LT(Clock::now() - infoAsked, 2 * requestBound);

    ASSERT_EQ(std::future_status::ready, poll.wait_until(started + hangGuard));
    EXPECT_LT(Clock::now() - started, 2 * requestBound);
    // The failed poll does not surface as an error: the caller gets CKR_OK and an empty list.
    EXPECT_EQ(std::make_pair(CKR_OK, CK_ULONG{0}), poll.get());
    const std::vector<std::string> polled = subjectsSince(before);
    // Fatal, because back() on an empty vector is undefined.
    ASSERT_FALSE(polled.empty());
    EXPECT_EQ(silentSubject, polled.back()) << "nothing was read after the unanswered read";
    // One occurrence shows that the silent read was not tried again.
    EXPECT_EQ(1, std::count(polled.begin(), polled.end(), silentSubject));

    repository.answerFromModel();
    // A single further poll brings both cards back under their former slot numbers.
    EXPECT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    EXPECT_EQ("account-alpha", serialOf(0));
}

INSTANTIATE_TEST_SUITE_P(Reads, SilentRepository,
                         testing::Values("/readers", "/readers/R1", "/cards", "/cards/alpha", "/providers/P"),
                         [](const auto& info) {
                             // Test names cannot contain slashes: "/readers/R1" becomes
                             // "_readers_R1".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// ---------------------------------------------------------------------------------------------
// A repository that answers garbage.

struct GarbageCase {
    const char* name;
    const char* subject;  // "*": every read
    // The raw text of the reply, so a case can hold something that is not JSON at all.
    std::string reply;
    std::vector<std::string> accounts;  // the cards that keep their slot, in slot order
    // A provider node without a usable certificate list is one without certificates: the cards
    // keep their keys and show no CA certificate.
    bool withoutCaCertificates = false;
    // GoogleTest uses this in its messages; without it a case would be printed as the raw bytes of
    // the struct.
    friend void PrintTo(const GarbageCase& c, std::ostream* os) { *os << c.name; }
};

const std::vector<std::string> none;
const std::vector<std::string> alphaOnly{"account-alpha"};
const std::vector<std::string> both{"account-alpha", "account-beta"};

// A read reply whose node holds `data` and `references`.
std::string nodeReply(const std::string& subject, const json& data, const json& references = json::object()) {
    return resultReply({{"subject", subject}, {"data", data}, {"references", references}});
}

// beta's card node with one member replaced.
std::string betaWith(const std::string& member, const json& value) {
    // Starts from a well-formed card, so that the replaced member is all that sets the reply
    // apart.
    json card = CardNodes::card("beta", ScriptedRepository::provider,
                                json::array({CardNodes::key("01", 2048, 1)}), 6);
    card[member] = value;
    return nodeReply("/cards/beta", card);
}

json keyWithout(const std::string& member) {
    json key = CardNodes::key("01", 2048, 1);
    // Erasing a name that the key does not have changes nothing, so a misspelt member would leave
    // the key whole.
    key.erase(member);
    return key;
}

// The brackets balance, as in "[[[]]]" for depth 3, so the text is valid JSON and only its depth
// is unusual.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class GarbageReplies : public FaultyRepository, public testing::WithParamInterface<GarbageCase> {};

TEST_P(GarbageReplies, GiveDefinedCodesAndWholeCardsOnly) {
    ASSERT_EQ((std::vector<CK_SLOT_ID>{0, 1}), slotList());
    // Counted while the replies are still good, as the measure of a whole card. Both cards must
    // agree, because one expected figure serves every slot that remains.
    const std::size_t wholeCard = objectCount(0);
    ASSERT_EQ(wholeCard, objectCount(1));
    // The provider holds one CA certificate.
    const std::size_t expectedObjects = GetParam().withoutCaCertificates ? wholeCard - 1 : wholeCard;
    // Every slot from here on is made from what the garbage poll read.
    ASSERT_EQ(CKR_OK, C_Finalize(nullptr));
    ASSERT_EQ(CKR_OK, C_Initialize(nullptr));
    repository.replaceReplies(GetParam().subject, GetParam().reply);

    const std::vector<CK_SLOT_ID> slots = slotList();
    // Fatal, because the loop looks up accounts by slot index.
    ASSERT_EQ(GetParam().accounts.size(), slots.size());
    for (std::size_t index = 0; index < slots.size(); ++index) {
        EXPECT_EQ(GetParam().accounts[index], serialOf(slots[index]));
        EXPECT_EQ(expectedObjects, objectCount(slots[index]));
    }
    // These were the slot numbers before the restart. If only slot 0 remains, 1 must be refused;
    // if none remains, both must.
    for (const CK_SLOT_ID gone : {CK_SLOT_ID{0}, CK_SLOT_ID{1}}) {
        if (std::find(slots.begin(), slots.end(), gone) != slots.end()) continue;
        CK_TOKEN_INFO info{};
        EXPECT_EQ(CKR_SLOT_ID_INVALID, C_GetTokenInfo(gone, &info));
    }
}

// The cost of a bad reply depends on its node. A bad reader or card node costs that card its slot,
// and a bad card list empties the slot list. A provider that is not found or has no usable
// certificate list costs only the CA certificate, but a provider reply that is not JSON leaves no
// slot at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, GarbageReplies,
    testing::Values(
        GarbageCase{"notJson", "*", "this is not JSON", none}, GarbageCase{"emptyFrame", "*", "", none},
        GarbageCase{"cutShort", "*", R"({"jsonrpc":"2.0","id":1,"result":{"subject":"/rea)", none},
        GarbageCase{"tooDeep", "*", nested(100000), none},
        GarbageCase{"errorReply", "*", R"({"jsonrpc":"2.0","id":1,"error":{"code":-32603,"message":"x"}})",
                    none},
        GarbageCase{"notFound", "*", notFoundReply, none},
        GarbageCase{"aRequest", "*", R"({"jsonrpc":"2.0","id":1,"method":"read","params":{}})", none},
        GarbageCase{"aBatch", "*", "[" + resultReply(1) + "]", none},
        GarbageCase{"resultNull", "*", resultReply(nullptr), none},
        GarbageCase{"resultText", "*", resultReply("readers"), none},
        GarbageCase{"referencesText", "*", nodeReply("/readers", json::object(), {{"readers", "R0"}}), none},
        GarbageCase{"namesNumbers", "*", nodeReply("/readers", json::object(), {{"readers", {1, 2}}}), none},
        GarbageCase{"tooLong", "*", resultReply(std::string(2 << 20, 'x')), none},
        GarbageCase{"readerNotJson", "/readers/R1", "this is not JSON", alphaOnly},
        GarbageCase{"readerCardNumber", "/readers/R1", nodeReply("/readers/R1", {{"card", 7}}), alphaOnly},
        GarbageCase{"cardListText", "/cards", nodeReply("/cards", json::object(), {{"cards", "alpha"}}),
                    none},
        GarbageCase{"cardErrorReply", "/cards/beta", notFoundReply, alphaOnly},
        GarbageCase{"cardDataText", "/cards/beta", nodeReply("/cards/beta", "card"), alphaOnly},
        GarbageCase{"counterText", "/cards/beta", betaWith("serverChangeCounter", "6"), alphaOnly},
        GarbageCase{"counterFraction", "/cards/beta", betaWith("serverChangeCounter", 6.5), alphaOnly},
        GarbageCase{"keysText", "/cards/beta", betaWith("keys", "none"), alphaOnly},
        GarbageCase{"keyWithoutModulus", "/cards/beta",
                    betaWith("keys", json::array({keyWithout("publicModulus")})), alphaOnly},
        GarbageCase{"algorithmsText", "/cards/beta", betaWith("supportedAlgorithms", "all"), alphaOnly},
        GarbageCase{"providerNotFound", "/providers/P", notFoundReply, both, true},
        GarbageCase{"providerCertificatesText", "/providers/P",
                    nodeReply("/providers/P", {{"certificates", "none"}}), both, true},
        GarbageCase{
            "providerCertificateCut", "/providers/P",
            nodeReply("/providers/P", {{"certificates", {CardNodes::caCertificate(1), {{"id", "01"}}}}}),
            both, true},
        GarbageCase{"providerNotJson", "/providers/P", "this is not JSON", none}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
