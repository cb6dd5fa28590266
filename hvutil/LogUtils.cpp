/*
 * Turns a configuration text into a hub of outputs. configureOutput takes the given text or, when
 * that is empty, the one getLoggerString finds in confMap or the environment; getConfig splits it
 * into entries, and each entry's name picks the output class. confMap is shared by all callers and
 * has no lock here.
 */
#include "hvutil/LogUtils.h"

#include <boost/make_shared.hpp>
#include <cstdlib>
#include <exception>

#include "hvutil/DebugViewOutput.h"
#include "hvutil/FileOutput.h"
#include "hvutil/LogOutputHub.h"
#include "hvutil/SyslogOutput.h"

namespace hv::util::log {

std::map<string::String, string::String> LogUtils::confMap;

std::string LogUtils::getLoggerString(const std::string& name, bool reload) {
    if (!reload) {
        const auto found = confMap.find(string::String(name));
        if (found != confMap.end()) {
            return found->second.toLocalString();
        }
    }
    std::string text;
    try {
        const char* value = std::getenv(("HV_LOG_" + name).c_str());
        text = value != nullptr ? value : "";
    } catch (const std::exception&) {
        text.clear();
    }
    // emplace leaves an existing entry alone, so a reload returns the new text while later calls
    // without reload still get the first. An unset variable is remembered as "" too.
    confMap.emplace(string::String(name), string::String(text));
    return text;
}

std::vector<boost::shared_ptr<LoggerConfig>> LogUtils::getConfig(const std::string& text) {
    std::vector<boost::shared_ptr<LoggerConfig>> configs;
    string::MultiString fields;
    std::string field;
    // Ends the current entry: the factory returns null for one with too few fields, which is
    // dropped, and the fields are cleared for the next.
    const auto closeEntry = [&] {
        if (!fields.empty()) {
            if (boost::shared_ptr<LoggerConfig> config = LoggerConfig::factory(fields)) {
                configs.push_back(config);
            }
            fields.clear();
        }
    };
    for (char byte : text) {
        if (byte == ParamSeparator) {
            // Pushed even when empty, so "file,,/tmp/x.log" keeps the path as its third field.
            fields.emplace_back(field);
            field.clear();
        } else if (byte == LoggerSeparator) {
            // An empty last field is not pushed: "file,dbg," yields two fields, and ";;" yields no
            // entry.
            if (!field.empty()) {
                fields.emplace_back(field);
                field.clear();
            }
            closeEntry();
        } else {
            field += byte;
        }
    }
    // The last entry needs no closing ";", so what is left over is handled here.
    if (!field.empty()) {
        fields.emplace_back(field);
    }
    closeEntry();
    return configs;
}

boost::shared_ptr<ILogOutput> LogUtils::configureOutput(const std::string& name, const std::string& text,
                                                        const std::string& program) {
    const boost::shared_ptr<LogOutputHub> hub = boost::make_shared<LogOutputHub>(name);
    // Entries with an unrecognised name are skipped, which can leave the hub empty and therefore
    // false. An exception from an output's constructor reaches the caller.
    for (const boost::shared_ptr<LoggerConfig>& config :
         getConfig(text.empty() ? getLoggerString(name, false) : text)) {
        const std::string& output = config->getName();
        if (output == "debugview") {
            hub->appendOutput(boost::make_shared<DebugViewOutput>(config));
        } else if (output == "syslog") {
            hub->appendOutput(boost::make_shared<SyslogOutput>(config));
        } else if (output == "file") {
            hub->appendOutput(boost::make_shared<FileOutput>(config, program));
        }
    }
    return hub;
}

const char* LogUtils::Level2Str(LogLevel level) {
    for (const LevelTag* entry = levels; entry->level != -1; ++entry) {
        if (entry->level == static_cast<std::int32_t>(level)) {
            return entry->tag;
        }
    }
    return nullptr;
}

}  // namespace hv::util::log
