/*
 * Builds the device list by joining two repository answers, the reader and card pairs and the card
 * data, on the card's path. The mutex guards both the devices and the poll limits. A request for
 * the list polls under one lock and copies under a second, so another thread's poll or clear can
 * fall in between.
 */
#include "P11/device/DeviceMonitor.h"

#include <algorithm>
#include <boost/thread/lock_guard.hpp>
#include <exception>
#include <string>

#include "P11/trace/Log.h"
#include "RepoClient/RepoClient.h"

namespace pkcs11 {

namespace {

const char pollName[] = "DeviceMonitor::runReadersWatchActivity";
const char noReplyInTime[] = "The repository did not answer in time.";

}  // namespace

RepoClientLimits DeviceMonitor::defaultPollLimits() {
    RepoClientLimits limits;
    limits.requestTimeout = std::chrono::seconds(5);
    limits.sendBound = std::chrono::seconds(1);
    limits.subscribeAtFirstUse = true;
    limits.giveUpAfterTimeout = true;
    return limits;
}

DeviceMonitor::DeviceMonitor(const RepoClientLimits& pollLimits) : pollLimits_(pollLimits) {}

void DeviceMonitor::runReadersWatchActivity() {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    // Emptied before the first request, so a poll that ends early does not leave the devices of
    // the previous one.
    devices_.clear();
    try {
        if (!RepoClient::is_server_available()) {
            Log::error(pollName, "Server not available.");
            return;
        }
        const std::shared_ptr<RepoClient> client = RepoClient::create(
            pollLimits_, [](const std::string& why) { Log::error(pollName, why.c_str()); });
        if (!client) {
            Log::log("RepocClient::create failed");
            return;
        }
        // A read that timed out fails the whole poll: what the walk gathered may be incomplete.
        const auto timedOut = [&client] {
            if (client->timedOut()) Log::error(pollName, noReplyInTime);
            return client->timedOut();
        };
        const RepoClient::ReaderCards pairDeviceCard = client->card_in_reader();
        // Tested before the emptiness check, so that a timeout is logged as an error and not taken
        // for readers without cards.
        if (timedOut()) return;
        if (pairDeviceCard.empty()) {
            Log::log("0 == pairDeviceCard.size()");
            return;
        }
        const std::vector<CardData> cards = client->get_card_data(true);
        if (timedOut()) return;
        for (const CardData& card : cards) {
            // A card whose path is in no reader is skipped. If several entries name the same path,
            // the first one gives the reader.
            const auto pair = std::find_if(pairDeviceCard.begin(), pairDeviceCard.end(),
                                           [&card](const auto& entry) { return entry.second == card.path; });
            if (pair != pairDeviceCard.end()) {
                devices_.push_back(std::make_shared<Device>(pair->first, card));
            }
        }
    } catch (const std::exception& e) {
        Log::error(pollName, e.what());
    }
}

void DeviceMonitor::start() { runReadersWatchActivity(); }

void DeviceMonitor::stop() {}

std::vector<std::shared_ptr<Device>> DeviceMonitor::getDeviceList() {
    start();
    // The poll has released the mutex by now. boost::mutex is not recursive, so locking before
    // start() would deadlock.
    const boost::lock_guard<boost::mutex> lock(mutex_);
    return devices_;
}

void DeviceMonitor::clearDeviceList() {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    devices_.clear();
}

std::size_t DeviceMonitor::size() const {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    return devices_.size();
}

void DeviceMonitor::setPollLimits(const RepoClientLimits& pollLimits) {
    const boost::lock_guard<boost::mutex> lock(mutex_);
    pollLimits_ = pollLimits;
}

}  // namespace pkcs11
