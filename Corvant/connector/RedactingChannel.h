#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

#include <mutex>
#include <string>
#include <vector>

// Passes messages on to another channel with every secret text in them replaced by "***", and,
// when asked, the value of every "id" member of the JSON texts they quote.
class RedactingChannel : public Poco::Channel {
public:
    explicit RedactingChannel(Poco::AutoPtr<Poco::Channel> target);

    void hide(const std::string& secret);
    void hideIds();

    void log(const Poco::Message& message) override;

private:
    std::string redact(std::string text) const;

    Poco::AutoPtr<Poco::Channel> target;
    mutable std::mutex mutex;
    std::vector<std::string> secrets;
    bool idsHidden = false;
};
