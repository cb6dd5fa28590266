#pragma once
// A connector's surroundings for the signing and account-check tests: an in-memory store, recorded
// notifications, a capturing logger at trace level, and the fake signing service with one account.

#include <Poco/AutoPtr.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Logger.h>
#include <Poco/Util/MapConfiguration.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Corvant/subsystem/ConnectorContext.h"
#include "Corvant/subsystem/ProxyResolver.h"
#include "Corvant/subsystem/ServiceSessionFactory.h"
#include "FakeSigningService.h"
#include "RsaKey.h"
#include "testing/support/CapturingChannel.h"

namespace signingtest {

using nlohmann::json;
using Change = std::pair<std::string, std::string>;

inline const std::string connectorName = "Quillora Tavrel Connector Subsystem";

// RSA key generation is slow: every test shares these.
inline std::shared_ptr<const fake::RsaKey> sharedKey(std::size_t index) {
    // Both keys are made on the first call, whichever index is asked for. An index other than 0 or
    // 1 makes at() throw.
    static const std::vector<std::shared_ptr<const fake::RsaKey>> keys{std::make_shared<fake::RsaKey>(2048),
                                                                       std::make_shared<fake::RsaKey>(2048)};
    return keys.at(index);
}

inline std::string base64(const std::string& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder << bytes;
    // Writes out the last incomplete group with its padding; without it the end of the text could
    // be missing. Poco's encoder breaks lines at 72 characters by default, so long input gives
    // several lines.
    encoder.close();
    return out.str();
}

class DirectConnection : public ProxyResolver {
public:
    std::optional<std::vector<std::string>> proxiesFor(const std::string&) const override {
        // An optional that holds an empty list, not an empty optional: the question is answered,
        // and the answer names no proxy.
        return std::vector<std::string>{};
    }
};

// The account "acc1" with keys "k1" and "k2", each with 100 uses left.
inline fake::FakeAccount accountAcc1() {
    fake::FakeAccount account;
    account.id = "acc1";
    account.keys = {fake::FakeKey{"k1", "", sharedKey(0)}, fake::FakeKey{"k2", "", sharedKey(1)}};
    return account;
}

// Cannot be copied, as it holds a mutex; a copy's callbacks would still point at the first
// harness.
class SigningHarness {
public:
    // `repoName`: the provider's name in the node tree.
    explicit SigningHarness(const std::string& repoName = "Tavrel")
        : channel(new testsupport::CapturingChannel),
          store(std::make_shared<LDB>()),
          serviceUri("http://127.0.0.1:" + std::to_string(fake.port()) + "/"),
          sessions(serviceUri, connectorName, *config, std::make_shared<DirectConnection>()),
          context{logger(),
                  connectorName,
                  repoName,
                  serviceUri,
                  store,
                  [this](const std::string& subject, const std::string& type) { record(subject, type); },
                  [this] { return sessions.getHTTPSession(logger()); }} {
        // Writing to a connection the other side has closed would otherwise raise SIGPIPE and end
        // the whole test process.
        std::signal(SIGPIPE, SIG_IGN);
        if (!store->open().ok()) throw std::runtime_error("no in-memory store");
        // Pauses of 20 and 10 ms keep the tests that poll short. A test may change these values
        // before it hands context on.
        context.polling.firstPause = std::chrono::milliseconds(20);
        context.polling.nextPause = std::chrono::milliseconds(10);
        context.polling.deadline = std::chrono::seconds(5);
        fake.model().addAccount(accountAcc1());
    }

    Poco::Logger& logger() {
        // Poco keeps loggers by name for the whole process, so the channel is set on each call;
        // otherwise the logger could still write to an earlier harness's channel.
        Poco::Logger& logger = Poco::Logger::get("signing-test");
        logger.setChannel(channel);
        logger.setLevel(Poco::Message::PRIO_TRACE);
        return logger;
    }

    void put(const std::string& path, const json& value) { store->Write(path, value.dump()); }
    // The stored node; null when absent or not JSON.
    json node(const std::string& path) const {
        std::string text;
        if (!store->Read(path, text).ok()) return nullptr;
        // With exceptions switched off, text that does not parse gives nlohmann's discarded value
        // instead of a throw; is_discarded() tells it from null.
        return json::parse(text, nullptr, false);
    }
    std::string text(const std::string& path) const {
        std::string text;
        store->Read(path, text);
        return text;
    }
    bool exists(const std::string& path) const { return store->Exists(path); }

    std::vector<Change> changes() const {
        // Notifications may be recorded from another thread, so the list is copied under the lock
        // and handed out as a snapshot.
        const std::lock_guard<std::mutex> lock(mutex);
        return published;
    }
    // Takes no lock itself because changes() does; std::mutex must not be locked twice by one
    // thread.
    std::vector<Change> changesOf(const std::string& subject) const {
        std::vector<Change> found;
        for (const Change& change : changes())
            if (change.first == subject) found.push_back(change);
        return found;
    }
    void forgetChanges() {
        const std::lock_guard<std::mutex> lock(mutex);
        published.clear();
    }

    std::vector<std::string> logLines(const std::string& fragment = "") const {
        std::vector<std::string> lines;
        for (const auto& entry : channel->matching(fragment)) lines.push_back(entry.text);
        return lines;
    }

    std::size_t requestCount(const std::string& method, const std::string& pathPattern) {
        return fake.model().requests(method, pathPattern).size();
    }

    // Declared ahead of the other data members, so its port is known when serviceUri is built, and
    // it is still there when the sessions are destroyed.
    fake::FakeSigningService fake;

private:
    void record(const std::string& subject, const std::string& type) {
        const std::lock_guard<std::mutex> lock(mutex);
        published.emplace_back(subject, type);
    }

    // The order from here on is the order of construction: sessions needs serviceUri and config,
    // and context calls logger(), which needs channel, and copies store. Keep context last.
    mutable std::mutex mutex;
    std::vector<Change> published;
    Poco::AutoPtr<testsupport::CapturingChannel> channel;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config{new Poco::Util::MapConfiguration};
    std::shared_ptr<LDB> store;
    Poco::URI serviceUri;
    ServiceSessionFactory sessions;

public:
    ConnectorContext context;
};

}  // namespace signingtest
