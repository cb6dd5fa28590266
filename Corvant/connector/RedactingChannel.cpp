/*
 * Rewrites each message's text before handing a copy to the target channel; the mutex guards the
 * list of secrets and the id switch, which may change while other threads log.
 */
#include "Corvant/connector/RedactingChannel.h"

#include <Poco/Message.h>

#include <regex>
#include <utility>

namespace {

const std::string mask = "***";

}  // namespace

RedactingChannel::RedactingChannel(Poco::AutoPtr<Poco::Channel> target) : target(std::move(target)) {}

void RedactingChannel::hide(const std::string& secret) {
    // An empty string is found at every position, so the replacing loop in redact would never
    // finish.
    if (secret.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex);
    secrets.push_back(secret);
}

void RedactingChannel::hideIds() {
    const std::lock_guard<std::mutex> lock(mutex);
    idsHidden = true;
}

void RedactingChannel::log(const Poco::Message& message) {
    if (!target) return;
    Poco::Message copy(message);
    copy.setText(redact(message.getText()));
    target->log(copy);
}

std::string RedactingChannel::redact(std::string text) const {
    static const std::regex idMember(R"re("id":"[^"]*")re");
    const std::lock_guard<std::mutex> lock(mutex);
    if (idsHidden) text = std::regex_replace(text, idMember, "\"id\":\"" + mask + "\"");
    for (const std::string& secret : secrets) {
        // The search resumes behind the mask just written, so a secret made of asterisks cannot
        // match its own replacement forever.
        for (std::size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + mask.size()))
            text.replace(at, secret.size(), mask);
    }
    return text;
}
