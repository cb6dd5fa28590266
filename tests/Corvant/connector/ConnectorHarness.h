/*
 * Lets connector code run in a test without a server, by handing it a context whose callbacks lead
 * back into the harness. A publication is recorded together with the node's text at that moment, a
 * session request goes through the session factory to the fake's port, and log lines end in a
 * channel that tests can search. Tests seed nodes, run the code against the context, then read
 * back nodes, changes and requests. A mutex guards the publications, as connector code may record
 * them from another thread.
 */
#pragma once
// A connector's surroundings for in-process tests: an in-memory store, recorded notifications, a
// capturing logger, and the fake signing service as the remote service.

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Util/MapConfiguration.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Corvant/connector/ConnectorContext.h"
// The connectors' conversion of optional members, ahead of any conversion a test makes, which would
// otherwise take the library's own.
#include "Corvant/tavrel/OptionalSerializer.h"
#include "Corvant/tavrel/ProxyResolver.h"
#include "Corvant/tavrel/ServiceSessionFactory.h"
#include "FakeSigningService.h"
#include "RsaKey.h"
#include "testing/support/CapturingChannel.h"

namespace connectortest {

using nlohmann::json;
using Change = std::pair<std::string, std::string>;

// A published change with the node's stored text at that moment ("" when absent).
struct Snapshot {
    std::string subject;
    std::string typeOfChange;
    std::string text;
};

inline const std::string connectorName = "Quillora Tavrel Connector Subsystem";

// RSA key generation is slow: every test shares these.
inline std::shared_ptr<const fake::RsaKey> sharedKey(int index) {
    // A function-local static is built once, on the first call, even when several threads arrive
    // together.
    static const std::vector<std::shared_ptr<const fake::RsaKey>> keys{std::make_shared<fake::RsaKey>(2048),
                                                                       std::make_shared<fake::RsaKey>(2048)};
    // Indexes 0 and 1 exist; any other makes at() throw.
    return keys.at(static_cast<std::size_t>(index));
}

// A loopback port where nothing listens.
inline unsigned short closedPort() {
    // Port 0 lets the system pick a free port. Its number is read before the socket is closed, so
    // a later connection to it finds no listener.
    Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
    const unsigned short port = socket.address().port();
    socket.close();
    return port;
}

// Gives the same proxy list for whatever address is asked about, so a test decides the route by
// itself.
class FixedProxies : public ProxyResolver {
public:
    explicit FixedProxies(std::vector<std::string> proxies) : proxies(std::move(proxies)) {}
    std::optional<std::vector<std::string>> proxiesFor(const std::string&) const override { return proxies; }

private:
    std::vector<std::string> proxies;
};

// Members are initialised in the order of their declaration, not of the initialiser list. The fake
// comes first because the service address needs its port; the channel, store and sessions precede
// the context, whose initialiser uses them. Moving a declaration can make one of them be used
// before it exists.
class ConnectorHarness {
public:
    // `uri` empty: the fake's address.
    explicit ConnectorHarness(std::string uri = "", std::vector<std::string> proxies = {})
        : channel(new testsupport::CapturingChannel),
          store(std::make_shared<LDB>()),
          serviceUri(uri.empty() ? "http://127.0.0.1:" + std::to_string(fake.port()) + "/" : uri),
          sessions(serviceUri, connectorName, *config, std::make_shared<FixedProxies>(std::move(proxies))),
          context{logger(),
                  connectorName,
                  "Tavrel",
                  serviceUri,
                  store,
                  [this](const std::string& subject, const std::string& type) { record(subject, type); },
                  [this] { return sessions.getHTTPSession(logger()); },
                  PollSettings{}} {
        // Writing to a connection the peer has closed would otherwise raise SIGPIPE and end the
        // whole test process instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        if (!store->open().ok()) throw std::runtime_error("no in-memory store");
        // Short pauses keep the tests quick, yet leave room for several polls before the
        // one-second deadline. A test that must not time out raises the deadline itself.
        context.polling.firstPause = std::chrono::milliseconds(200);
        context.polling.nextPause = std::chrono::milliseconds(50);
        context.polling.deadline = std::chrono::seconds(1);
    }

    Poco::Logger& logger() {
        // Poco keeps one logger per name for the whole process. With two harnesses alive, lines go
        // to the channel of the one whose logger() was called last.
        Poco::Logger& logger = Poco::Logger::get("connector-test");
        logger.setChannel(channel);
        logger.setLevel(Poco::Message::PRIO_TRACE);
        return logger;
    }

    void put(const std::string& path, const json& value) { store->Write(path, value.dump()); }
    void putText(const std::string& path, const std::string& text) { store->Write(path, text); }
    // The stored node; null when absent or not JSON.
    json node(const std::string& path) const {
        std::string text;
        if (!store->Read(path, text).ok()) return nullptr;
        // With exceptions switched off, text that does not parse gives a discarded value instead
        // of throwing.
        return json::parse(text, nullptr, false);
    }
    std::string text(const std::string& path) const {
        std::string text;
        // The read status is ignored, so an absent node and an empty one look alike here; exists()
        // tells them apart.
        store->Read(path, text);
        return text;
    }
    bool exists(const std::string& path) const { return store->Exists(path); }

    std::vector<Change> changes() const {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<Change> changes;
        for (const Snapshot& snapshot : published)
            changes.emplace_back(snapshot.subject, snapshot.typeOfChange);
        return changes;
    }
    std::vector<Snapshot> snapshots() const {
        const std::lock_guard<std::mutex> lock(mutex);
        return published;
    }

    std::vector<std::string> logLines(const std::string& fragment = "") const {
        std::vector<std::string> lines;
        for (const auto& entry : logEntries(fragment)) lines.push_back(entry.text);
        return lines;
    }
    std::vector<testsupport::CapturingChannel::Entry> logEntries(const std::string& fragment) const {
        return channel->matching(fragment);
    }

    std::size_t requestCount(const std::string& method, const std::string& pathPattern) {
        return fake.model().requests(method, pathPattern).size();
    }

    fake::FakeSigningService fake;

private:
    // Reads the node while the lock is held, so subject, type and text enter the list as one
    // entry, in the order of publication.
    void record(const std::string& subject, const std::string& type) {
        const std::lock_guard<std::mutex> lock(mutex);
        published.push_back({subject, type, text(subject)});
    }

    mutable std::mutex mutex;
    std::vector<Snapshot> published;
    Poco::AutoPtr<testsupport::CapturingChannel> channel;
    Poco::AutoPtr<Poco::Util::MapConfiguration> config{new Poco::Util::MapConfiguration};
    std::shared_ptr<LDB> store;
    Poco::URI serviceUri;
    ServiceSessionFactory sessions;

public:
    // Declared last, so it is built after the members it refers to and destroyed before them. Its
    // callbacks hold a pointer to this harness and must not be called after it is gone. Public, so
    // that tests can adjust the polling.
    ConnectorContext context;
};

}  // namespace connectortest
