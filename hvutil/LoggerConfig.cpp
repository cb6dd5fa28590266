/*
 * Turns the split fields of one configuration entry into an immutable-by-interface object holding
 * name, level and remaining parameters. The factory checks the field count before it reads the
 * first two fields.
 */
#include "hvutil/LoggerConfig.h"

#include <boost/make_shared.hpp>
#include <map>

namespace hv::util::log {

namespace {

LogLevel levelFromWord(string::String word) {
    static const std::map<std::string, LogLevel> words = {
        {"err", LogLevel::Error},       {"error", LogLevel::Error}, {"warn", LogLevel::Warning},
        {"warning", LogLevel::Warning}, {"msg", LogLevel::Message}, {"message", LogLevel::Message},
        {"dbg", LogLevel::Debug},       {"debug", LogLevel::Debug},
    };
    // The word is trimmed and lower-cased before the lookup, so keys in the table must be lower
    // case without outer spaces.
    const auto found = words.find(word.trim(" ").toLower().toLocalString());
    return found != words.end() ? found->second : LogLevel::Message;
}

}  // namespace

LoggerConfig::LoggerConfig(const string::String& name, LogLevel level, const string::MultiString& parameters)
    : name_(name), level_(level), parameters_(parameters) {}

LoggerConfig::~LoggerConfig() = default;

boost::shared_ptr<LoggerConfig> LoggerConfig::factory(const string::MultiString& fields) {
    if (fields.size() < 2) {
        return {};
    }
    // "file,warning,/tmp/x.log" leaves one parameter, the path; with just two fields, subSet
    // starts at the end and gives an empty list.
    return boost::make_shared<LoggerConfig>(fields[0], levelFromWord(fields[1]), fields.subSet(2, -1));
}

const string::String& LoggerConfig::getName() const { return name_; }

LogLevel LoggerConfig::getLevel() const { return level_; }

const string::MultiString& LoggerConfig::getParameters() const { return parameters_; }

}  // namespace hv::util::log
