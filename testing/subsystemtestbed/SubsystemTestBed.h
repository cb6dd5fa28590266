#pragma once

#include <Poco/Util/Subsystem.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Corvant/connection/PortReservation.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "Corvant/store/LDB.h"
#include "Corvant/store/LevelDBSubsystem.h"
#include "testing/publishersubscription/PublisherSubscription.h"
#include "testing/support/TestApplication.h"
#include "testing/support/changedFrame.h"

namespace subsystemtest {

using namespace std::chrono_literals;

// The generous bound of every wait, for hang detection only.
constexpr std::chrono::milliseconds hangGuard = 30s;

// Polls until the condition holds; false when the hang guard passes first.
bool eventually(const std::function<bool()>& condition);
using testsupport::changedFrame;

// The lines a subsystem logs when it starts to handle a notification.
extern const std::string connectorProcessing;
extern const std::string managerProcessing;

// A subscriber to the test publisher that has joined before anything it must see is published.
// Probes ("/probe" subjects) are left out of what it reads.
class TestSubscriber : public testsupport::PublisherSubscription {
public:
    explicit TestSubscriber(int publisherPort);
    void join(PublisherSubsystem& publisher);
    // The next frame other than a probe; empty when none comes within the hang guard.
    std::string next();
    // Every frame other than a probe that arrives until none has come for `quiet`.
    std::vector<std::string> drain(std::chrono::milliseconds quiet = 500ms);
    // Every frame other than a probe that the publisher sent before this call.
    std::vector<std::string> upToNow(PublisherSubsystem& publisher);
};

// A test's own step among the subsystems' start, at the place where it is added.
class RunAtStart : public Poco::Util::Subsystem {
public:
    explicit RunAtStart(std::function<void()> step);
    const char* name() const override;

protected:
    void initialize(Poco::Util::Application&) override;
    void uninitialize() override;

private:
    std::function<void()> step;
};

// A test application holding the store and the publisher on a port of its own; the test adds the
// subsystems under test and starts it.
class SubsystemTestBed {
public:
    SubsystemTestBed();

    // Adds a subsystem that works in the store and announces through the publisher, handed both
    // after its own arguments, as the server's frame does.
    template <class S, class... Args>
    S& addServerPart(Args&&... args) {
        return app.add<S>(std::forward<Args>(args)..., store(), publisher.publishFunction());
    }

    std::shared_ptr<LDB> store();
    void write(const std::string& path, const std::string& value);
    std::string read(const std::string& path);
    void publish(const std::string& subject, const std::string& typeOfChange);

    // Publishes probes until a subsystem logs `processingLine` for one: its subscription has
    // joined. False when none is handled within the hang guard.
    bool joinSubsystem(const std::string& processingLine);
    // Waits until each named subsystem has handled everything published so far, and everything
    // that this handling announced in turn.
    bool settle(const std::vector<std::string>& processingLines);
    // The captured log lines that contain the fragment.
    std::vector<std::string> logLines(const std::string& fragment);

    testsupport::TestApplication app;
    LevelDBSubsystem& storeSubsystem;
    PublisherSubsystem& publisher;
    // The request and publisher ports, held for the bed's life so that no other process takes one
    // before the publisher binds it; the publisher's own socket may bind it all the same.
    const PortReservation reservedPorts;
    const int publisherPort;

private:
    bool handled(const std::string& processingLine, const std::string& probe);
    // Whether the subsystem handled the second probe right after the first, with nothing between.
    bool handledInARow(const std::string& processingLine, const std::string& first,
                       const std::string& second);
    int probes = 0;
};

}  // namespace subsystemtest
