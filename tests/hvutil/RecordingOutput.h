/*
 * Stands in for a real log output and keeps the level and text of each line in call order.
 */
#pragma once

#include <string>
#include <vector>

#include "hvutil/ILogOutput.h"
#include "hvutil/LogLevel.h"
#include "hvutil/Utf8String.h"

// An output that remembers what it was given.
class RecordingOutput : public hv::util::log::ILogOutput {
public:
    struct Line {
        hv::util::log::LogLevel level;
        std::string text;
    };
    void writeLine(hv::util::log::LogLevel level, const hv::util::string::Utf8String& line) const override {
        lines.push_back({level, line.data()});
    }
    explicit operator bool() const override { return true; }
    // Mutable because writeLine is const in the interface yet has to append here.
    mutable std::vector<Line> lines;
};
