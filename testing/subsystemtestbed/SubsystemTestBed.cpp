/*
 * Hosts subsystems in a test application with a store and a publisher, and tells from the captured
 * log when they have handled what was published. The means is a probe: a removal announced for a
 * numbered subject, whose handling shows up as a log line. A test first uses joinSubsystem to
 * learn that a subscription is live, then publishes, then calls settle before checking the store
 * or the frames.
 */
#include "testing/subsystemtestbed/SubsystemTestBed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "testing/support/within.h"

namespace subsystemtest {

// The probe's frame is appended directly to these texts when searching the log, so wording and
// trailing space must match what the subsystems log.
const std::string connectorProcessing = "[Quillora Tavrel Connector Subsystem] processing event: ";
const std::string managerProcessing = "[Quillora Virtual Card Manager] Receive processing event: ";

bool eventually(const std::function<bool()>& condition) { return testsupport::within(hangGuard, condition); }

TestSubscriber::TestSubscriber(int publisherPort)
    : PublisherSubscription("tcp://127.0.0.1:" + std::to_string(publisherPort)) {}

// A failed join is recorded without stopping the test, which runs on past this call.
void TestSubscriber::join(PublisherSubsystem& publisher) {
    if (!PublisherSubscription::join(publisher, hangGuard))
        ADD_FAILURE() << "the test subscription never joined";
}

std::string TestSubscriber::next() { return PublisherSubscription::next(hangGuard); }

std::vector<std::string> TestSubscriber::drain(std::chrono::milliseconds quiet) {
    return PublisherSubscription::drain(quiet);
}

// On a timeout the failure is recorded and an empty list returned, so the caller needs no check of
// its own.
std::vector<std::string> TestSubscriber::upToNow(PublisherSubsystem& publisher) {
    auto frames = PublisherSubscription::upToNow(publisher, hangGuard);
    if (!frames) ADD_FAILURE() << "the publisher's frames stopped before this call's mark";
    return frames.value_or(std::vector<std::string>{});
}

RunAtStart::RunAtStart(std::function<void()> step) : step(std::move(step)) {}

const char* RunAtStart::name() const { return "test step"; }

void RunAtStart::initialize(Poco::Util::Application&) { step(); }

void RunAtStart::uninitialize() {}

// The port pair is reserved before publisherPort reads it, which relies on the order of the member
// declarations.
SubsystemTestBed::SubsystemTestBed()
    // A new folder in the application's working directory, which LevelDB makes.
    : storeSubsystem(app.add<LevelDBSubsystem>("store")),
      publisher(app.add<PublisherSubsystem>()),
      publisherPort(reservedPorts.ports().second) {
    app.config().setInt("publisher.port", publisherPort);
    // Nothing answers on the request port: the subsystems under test only subscribe.
    app.config().setInt("Corvant.port", reservedPorts.ports().first);
}

std::shared_ptr<LDB> SubsystemTestBed::store() { return storeSubsystem.getLDB(); }

// A failed assertion leaves only this method; the calling test continues.
void SubsystemTestBed::write(const std::string& path, const std::string& value) {
    ASSERT_TRUE(store()->Write(path, value).ok()) << path;
}

// Any status other than ok gives "<absent>", so an empty result means that an empty value is
// stored.
std::string SubsystemTestBed::read(const std::string& path) {
    std::string value;
    if (!store()->Read(path, value).ok()) return "<absent>";
    return value;
}

void SubsystemTestBed::publish(const std::string& subject, const std::string& typeOfChange) {
    publisher.publish(subject, typeOfChange);
}

bool SubsystemTestBed::handled(const std::string& processingLine, const std::string& probe) {
    return !app.log().matching(processingLine + changedFrame(probe, PublisherSubsystem::PUB_REMOVAL)).empty();
}

// A probe sent before the subscription has joined may be lost, so a new one follows about every
// 100 ms. Only the latest probe is looked for, and the shared counter keeps its subject unique
// within the bed.
bool SubsystemTestBed::joinSubsystem(const std::string& processingLine) {
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string probe = "/probe/join-" + std::to_string(++probes);
        publish(probe, PublisherSubsystem::PUB_REMOVAL);
        const auto pause = std::chrono::steady_clock::now() + 100ms;
        while (std::chrono::steady_clock::now() < pause) {
            if (handled(processingLine, probe)) return true;
            std::this_thread::sleep_for(5ms);
        }
    }
    return false;
}

bool SubsystemTestBed::settle(const std::vector<std::string>& processingLines) {
    // Handling a notification may announce more changes, which then queue up behind a probe
    // published meanwhile: probe again until a probe finds nothing but itself handled since the last.
    const auto deadline = std::chrono::steady_clock::now() + hangGuard;
    std::string previous;
    // The deadline is checked only between rounds, and eventually has its own 30 seconds, so a
    // call can last close to 60.
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string probe = "/probe/settle-" + std::to_string(++probes);
        publish(probe, PublisherSubsystem::PUB_REMOVAL);
        const bool handledByAll = eventually([&] {
            for (const auto& line : processingLines)
                if (!handled(line, probe)) return false;
            return true;
        });
        if (!handledByAll) return false;
        // Success takes at least two probes. If a log reads settle-4, another change, settle-5,
        // the pair is not adjacent and settle-6 is sent; settle-5 directly followed by settle-6
        // then ends the wait, provided this holds for every processing line.
        if (!previous.empty() &&
            std::all_of(processingLines.begin(), processingLines.end(),
                        [&](const std::string& line) { return handledInARow(line, previous, probe); }))
            return true;
        previous = probe;
    }
    return false;
}

bool SubsystemTestBed::handledInARow(const std::string& processingLine, const std::string& first,
                                     const std::string& second) {
    // Filtering by the processing line first means that other log output between the two probes
    // does not count as a handling.
    const auto handlings = app.log().matching(processingLine);
    const std::string firstLine = processingLine + changedFrame(first, PublisherSubsystem::PUB_REMOVAL);
    const std::string secondLine = processingLine + changedFrame(second, PublisherSubsystem::PUB_REMOVAL);
    // Adding to i instead of subtracting from size() keeps an empty list from wrapping around.
    for (std::size_t i = 0; i + 1 < handlings.size(); ++i)
        if (handlings[i].text == firstLine) return handlings[i + 1].text == secondLine;
    return false;
}

std::vector<std::string> SubsystemTestBed::logLines(const std::string& fragment) {
    std::vector<std::string> lines;
    for (const auto& entry : app.log().matching(fragment)) lines.push_back(entry.text);
    return lines;
}

}  // namespace subsystemtest
