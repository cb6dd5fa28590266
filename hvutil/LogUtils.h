#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "hvutil/ILogOutput.h"
#include "hvutil/LogLevel.h"
#include "hvutil/LoggerConfig.h"
#include "hvutil/String.h"

namespace hv::util::log {

// Builds log outputs from configuration texts such as "file,warning,/tmp/x.log;debugview,dbg",
// taken from the environment variable HV_LOG_<logger name>.
class LogUtils {
public:
    LogUtils() = delete;

    // The first configuration text read for each logger name. Not locked: callers serialise access.
    static std::map<string::String, string::String> confMap;
    static constexpr char ParamSeparator = ',';
    static constexpr char LoggerSeparator = ';';

    // The text of HV_LOG_<name> ("" when unset). Without `reload` a name read before keeps its first
    // text; the map never takes a later text.
    static std::string getLoggerString(const std::string& name, bool reload);
    // One configuration per usable ";"-separated entry, whose fields are separated by ",".
    static std::vector<boost::shared_ptr<LoggerConfig>> getConfig(const std::string& text);
    // A hub named `name` with one output per recognised entry; an empty text means HV_LOG_<name>.
    // `program` names the caller in what the outputs tell on standard error.
    static boost::shared_ptr<ILogOutput> configureOutput(const std::string& name, const std::string& text,
                                                         const std::string& program);
    // The tag of a level, or null for a level without one.
    static const char* Level2Str(LogLevel level);
};

}  // namespace hv::util::log
