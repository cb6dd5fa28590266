#pragma once

#include <boost/shared_ptr.hpp>

#include "hvutil/LogLevel.h"
#include "hvutil/MultiString.h"
#include "hvutil/String.h"

namespace hv::util::log {

// One output named in a configuration text: its name, level and further parameters.
class LoggerConfig {
public:
    LoggerConfig(const string::String& name, LogLevel level, const string::MultiString& parameters);
    virtual ~LoggerConfig();

    // From the fields "name,level[,parameter...]"; empty with fewer than two fields. An unknown level
    // word means LogLevel::Message.
    static boost::shared_ptr<LoggerConfig> factory(const string::MultiString& fields);

    const string::String& getName() const;
    LogLevel getLevel() const;
    const string::MultiString& getParameters() const;

private:
    string::String name_;
    LogLevel level_;
    string::MultiString parameters_;
};

}  // namespace hv::util::log
