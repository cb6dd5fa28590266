#pragma once

#include <Poco/Net/HTTPServer.h>
#include <Poco/ThreadPool.h>

#include <memory>
#include <optional>
#include <string>

#include "FakeServiceModel.h"

namespace fake {

// A stand-in for the remote signing service on 127.0.0.1 at a free port, over HTTP or, given a
// certificate and key, HTTPS. Serves until stopped or destroyed.
class FakeSigningService {
public:
    struct Tls {
        std::string certificateFile;
        std::string privateKeyFile;
    };

    explicit FakeSigningService(std::optional<Tls> tls = std::nullopt);
    ~FakeSigningService();
    FakeSigningService(const FakeSigningService&) = delete;
    FakeSigningService& operator=(const FakeSigningService&) = delete;

    unsigned short port() const { return boundPort; }
    FakeServiceModel& model() { return state; }
    void stop();
    // The threads its request pool holds now; the pool grows with the load and shrinks lazily.
    int poolThreads() { return threads.allocated(); }

private:
    FakeServiceModel state;
    Poco::ThreadPool threads;
    std::unique_ptr<Poco::Net::HTTPServer> server;
    unsigned short boundPort = 0;
};

}  // namespace fake
