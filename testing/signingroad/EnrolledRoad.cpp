/*
 * Brings up a signing service, a server and a signer in order, then reads the enrolled card back
 * through the repository client. Each step depends on the one before, and a failure throws with
 * the road's report.
 */
#include "testing/signingroad/EnrolledRoad.h"

#include <stdexcept>
#include <string>

#include "RepoClient/RepoClient.h"
#include "RsaKey.h"

namespace testsupport {

EnrolledRoad::EnrolledRoad(const Settings& settings) {
    fake::FakeAccount account;
    account.id = "acc1";
    account.keys = {fake::FakeKey{"a1b2c3", std::make_shared<fake::RsaKey>(2048)}};
    account.keys[0].useCounter = settings.useCounter;
    account.pollStates = settings.pollStates;
    fake.model().addAccount(account);
    // The account and its tokens are registered before the server starts, since enrolling and
    // approving present them.
    fake.model().addOneTimeToken("acc1", "enrol-token");
    fake.model().addSessionToken("acc1", "s1");
    if (settings.caCertificates) fake.model().setCaCertificates(*settings.caCertificates);
    signatureRoad = std::make_unique<SignatureRoad>(
        SignatureRoad::Settings{"http://127.0.0.1:" + std::to_string(fake.port()) + "/", settings.firstPause,
                                settings.nextPause, settings.logLevel, settings.moreSettings});
    // Short-circuiting keeps the order: nothing is enrolled on a server that failed to start, and
    // no signer starts after a failed enrolment.
    if (!signatureRoad->started() ||
        !signatureRoad->enroll("c1", "/providers/Tavrel", "acc1", "enrol-token") ||
        (settings.approving && !signatureRoad->startSigner({"--auth", "STT s1"})))
        throw std::runtime_error("the road did not start:\n" + signatureRoad->report());
    const auto client = RepoClient::create();
    const std::vector<CardData> cards = client ? client->get_card_data(true) : std::vector<CardData>{};
    // A client that could not be created yields an empty list and fails here too.
    if (cards.size() != 1 || cards[0].keys.size() != 1)
        throw std::runtime_error("no enrolled card:\n" + signatureRoad->report());
    enrolled = cards[0];
}

}  // namespace testsupport
