#pragma once

#include <Poco/Channel.h>
#include <Poco/Message.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Keeps every log message so that tests can look at the exact texts and priorities.
class RecordingChannel : public Poco::Channel {
public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };

    void log(const Poco::Message& message) override {
        const std::lock_guard<std::mutex> lock(mutex);
        lines.push_back({message.getPriority(), message.getText()});
    }

    std::vector<Line> taken() {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(lines, {});
    }

    // True when some line has exactly this text.
    bool has(const std::string& text) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const Line& line : lines)
            if (line.text == text) return true;
        return false;
    }

    // True when some line contains this text anywhere.
    bool mentions(const std::string& fragment) {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const Line& line : lines)
            if (line.text.find(fragment) != std::string::npos) return true;
        return false;
    }

private:
    std::mutex mutex;
    std::vector<Line> lines;
};
