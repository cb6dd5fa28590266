#pragma once

#include <boost/thread/mutex.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "P11/device/Device.h"
#include "RepoClient/RepoClientLimits.h"

namespace pkcs11 {

// Asks the repository, synchronously, which cards sit in which virtual readers and makes one
// Device per card in a reader. Each poll makes its own repository client and drops it at the end;
// no thread, no timer, no subscription.
class DeviceMonitor {
public:
    // Replies within 5 s; a run file whose server is gone fails the first request within 1 s; the
    // first read without a reply in time ends the poll.
    static RepoClientLimits defaultPollLimits();

    explicit DeviceMonitor(const RepoClientLimits& pollLimits = defaultPollLimits());

    // One poll: the device list is emptied and rebuilt from the repository.
    void runReadersWatchActivity();
    // Runs one poll.
    void start();
    // Ends the watch when the library is finalised; there is nothing to end.
    void stop();
    // One poll, then a copy of the devices found.
    std::vector<std::shared_ptr<Device>> getDeviceList();
    void clearDeviceList();
    std::size_t size() const;

    // For tests: the limits of the clients of later polls.
    void setPollLimits(const RepoClientLimits& pollLimits);

private:
    // Held for a whole poll, requests included.
    mutable boost::mutex mutex_;
    std::vector<std::shared_ptr<Device>> devices_;
    RepoClientLimits pollLimits_;
};

}  // namespace pkcs11
