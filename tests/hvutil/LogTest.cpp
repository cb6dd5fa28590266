/*
 * Tests logging from the configuration text down to the written line. The text is split into
 * output configurations, a hub built from them adds process, thread and hub name to a line, and
 * the file, system-log and standard-error outputs drop lines above their level. Results are caught
 * by googletest's capture of standard error, by reading files back, through a replaced system-log
 * sink, or in a RecordingOutput. The sink's records sit in one global vector that has to be
 * cleared between checks, and configuration texts taken from the environment are remembered for
 * the whole process.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <boost/format.hpp>
#include <boost/make_shared.hpp>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordingOutput.h"
#include "TestProgram.h"
#include "hvutil/DebugViewOutput.h"
#include "hvutil/FileOutput.h"
#include "hvutil/LogOutputHub.h"
#include "hvutil/LogUtils.h"
#include "hvutil/Logger.h"
#include "hvutil/LoggerConfig.h"
#include "hvutil/ScopedValueLogger.h"
#include "hvutil/SyslogOutput.h"
#include "testing/support/TemporaryDirectory.h"

namespace hv::util::log {
// googletest finds this by argument-dependent lookup, so it has to stand in LogLevel's namespace.
// It prints the number because the tests also use values without an enumerator, such as 0 and 5.
void PrintTo(LogLevel level, std::ostream* out) { *out << "level " << static_cast<int>(level); }
}  // namespace hv::util::log

using namespace hv::util::log;
using hv::util::string::MultiString;
using hv::util::string::String;
using hv::util::string::Utf8String;

namespace {

// Sets HV_LOG_<name> for the life of the object.
class ScopedLogVariable {
public:
    ScopedLogVariable(const std::string& name, const std::string& value) : variable_("HV_LOG_" + name) {
        set(value);
    }
    // Removes the variable altogether; a value it had before the object was made does not come
    // back.
    ~ScopedLogVariable() { ::unsetenv(variable_.c_str()); }
    // The last argument, 1, makes setenv replace an existing value, so a test can change the
    // variable while the object lives.
    void set(const std::string& value) { ::setenv(variable_.c_str(), value.c_str(), 1); }

private:
    std::string variable_;
};

// Keeps the format apart from the text, so that a test can tell a line passed as an argument from
// one used as the format itself.
struct SyslogRecord {
    int priority;
    std::string format;
    std::string line;
};

// Global because recordSyslog is a free function with syslog's signature and has no object to
// store into.
std::vector<SyslogRecord> syslogRecords;

// Reads exactly one variable argument, as a C string. That fits the format "%s"; a call with no
// argument or one of another type would be undefined behaviour.
void recordSyslog(int priority, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    syslogRecords.push_back({priority, format, va_arg(arguments, const char*)});
    va_end(arguments);
}

// Routes system-log lines into syslogRecords for the life of the object.
class SyslogCapture {
public:
    // setSink hands back the sink it replaces, which the destructor reinstates. Records left by an
    // earlier test are dropped here.
    SyslogCapture() : previous_(SyslogOutput::setSink(&recordSyslog)) { syslogRecords.clear(); }
    ~SyslogCapture() { SyslogOutput::setSink(previous_); }

private:
    SyslogOutput::Sink previous_;
};

// Only chooses a name and leaves creating the file to the code under test. The process id keeps
// parallel test runs apart and the counter keeps objects within one run apart, as in
// hvutil-log-4711-0.log and hvutil-log-4711-1.log. The destructor ignores errors, since it must
// not throw and the file may never have been made.
class TemporaryFile {
public:
    TemporaryFile()
        : path_(std::filesystem::temp_directory_path() /
                ("hvutil-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".log")) {}
    ~TemporaryFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    // Opens the file anew at each call, so it sees lines appended since the last one. A missing
    // file gives an empty list.
    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) {
            result.push_back(line);
        }
        return result;
    }

private:
    static inline int counter_ = 0;
    std::filesystem::path path_;
};

// The prefix the hub is expected to add: the process id padded to at least four digits, so 42
// becomes 0042, and the thread id in hexadecimal. It holds the calling thread's id, so it matches
// only lines written on the same thread.
std::string stamp() { return (boost::format("%04d:0x%x") % ::getpid() % ::pthread_self()).str(); }

boost::shared_ptr<LoggerConfig> configWithLevel(LogLevel level) {
    return boost::make_shared<LoggerConfig>(String("syslog"), level, MultiString());
}

// Writes one line at each level, in order, through `output` and returns what reached standard error.
std::string stderrOf(const boost::shared_ptr<ILogOutput>& output, std::vector<LogLevel> lineLevels) {
    // googletest allows one capture of standard error at a time, so this must not be called inside
    // another. The output is built by the caller before the capture starts, so anything its
    // construction prints is not part of the result.
    testing::internal::CaptureStderr();
    for (LogLevel level : lineLevels) {
        output->writeLine(level, Utf8String("x"));
    }
    return testing::internal::GetCapturedStderr();
}

}  // namespace

// The text passed is empty, so the configuration comes from the variable HV_LOG_T.
TEST(LogOutputHub, DebugViewLineCarriesLevelStampAndHubName) {
    ScopedLogVariable variable("T", "debugview,dbg");
    const boost::shared_ptr<ILogOutput> hub = LogUtils::configureOutput("T", "", kTestProgram);
    ASSERT_TRUE(static_cast<bool>(*hub));
    EXPECT_EQ("[msg][" + stamp() + "][T]x", stderrOf(hub, {LogLevel::Message}));
    // Level 0 has no word of its own: its line passes the filter but begins directly with the
    // stamp. The two lines run together because this output adds no newline.
    EXPECT_EQ("[err][" + stamp() + "][T]x[" + stamp() + "][T]x",
              stderrOf(hub, {LogLevel::Error, static_cast<LogLevel>(0)}));
}

// With an empty name the hub leaves out the bracketed name entirely instead of writing "[]".
TEST(LogOutputHub, UnnamedHubAddsNoNameAndEmptyHubWritesNothing) {
    EXPECT_EQ("[wrn][" + stamp() + "]x",
              stderrOf(LogUtils::configureOutput("", "debugview,msg", kTestProgram), {LogLevel::Warning}));

    // A hub without outputs converts to false, yet writing to it is still allowed.
    const auto empty = boost::make_shared<LogOutputHub>("E");
    EXPECT_FALSE(static_cast<bool>(*empty));
    EXPECT_EQ("", stderrOf(empty, {LogLevel::Error}));
}

TEST(LogOutputHub, FailingOutputNeverReachesTheCaller) {
    class ThrowingOutput : public ILogOutput {
    public:
        // Claims to be usable through operator bool, so the throw is the only thing that sets it
        // apart from a working output.
        void writeLine(LogLevel, const Utf8String&) const override { throw std::runtime_error("disk full"); }
        explicit operator bool() const override { return true; }
    };
    // Placed on either side of the failing output, because the hub passes a line on in the order
    // in which the outputs were appended.
    const auto before = boost::make_shared<RecordingOutput>();
    const auto after = boost::make_shared<RecordingOutput>();
    LogOutputHub hub("H");
    hub.appendOutput(before);
    hub.appendOutput(boost::make_shared<ThrowingOutput>());
    hub.appendOutput(after);

    EXPECT_NO_THROW(hub.writeLine(LogLevel::Error, Utf8String("x")));
    ASSERT_EQ(1u, before->lines.size());
    EXPECT_EQ("[" + stamp() + "][H]x", before->lines[0].text);
    // The exception ends the round for this line, so outputs appended after the failing one do not
    // get it.
    EXPECT_TRUE(after->lines.empty());
    // The hub's lock was released: the next line gets through to the first output again.
    hub.writeLine(LogLevel::Error, Utf8String("y"));
    EXPECT_EQ(2u, before->lines.size());
}

// A lower number is more severe: error is 1, warning 2, message 3 and debug 4. A file at level
// warning therefore keeps the first two of the four lines.
TEST(LogOutputHub, FileKeepsOnlyLinesAtOrBelowItsLevel) {
    TemporaryFile file;
    const boost::shared_ptr<ILogOutput> hub =
        LogUtils::configureOutput("T", "file,warning," + file.path().string(), kTestProgram);
    Logger logger(hub);
    logger.error("first");
    logger.warning("second");
    logger.message("third");
    logger.debug("fourth");

    const std::vector<std::string> lines = file.lines();
    ASSERT_EQ(2u, lines.size());
    // Month and day may have one digit, while the milliseconds always have three. The process id
    // has at least four, as in stamp(). regex_match has to cover the whole line, hence the closing
    // ".*".
    const std::regex shape(
        R"(^\[\d{4}/\d{1,2}/\d{1,2} \d\d:\d\d:\d\d\.\d{3}\]\[(err|wrn)\]\[\d{4,}:0x[0-9a-f]+\]\[T\].*$)");
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
    }
    EXPECT_NE(std::string::npos, lines[0].find("[err]"));
    EXPECT_NE(std::string::npos, lines[0].find("[T]first"));
    EXPECT_NE(std::string::npos, lines[1].find("[wrn]"));
    EXPECT_NE(std::string::npos, lines[1].find("[T]second"));

    // A second hub on the same file appends.
    Logger(LogUtils::configureOutput("T", "file,err," + file.path().string(), kTestProgram)).error("more");
    // Two lines from the first hub and one from the second; opening the file again must not
    // truncate it.
    EXPECT_EQ(3u, file.lines().size());
}

// Covers three unusable paths: none given, one in a folder that does not exist, and one that names
// a folder. In each case construction succeeds without throwing, and the object reports false.
TEST(FileOutput, WithoutAUsablePathItIsClosedAndWritesNothing) {
    const auto noPath = boost::make_shared<LoggerConfig>(String("file"), LogLevel::Debug, MultiString());
    FileOutput withoutPath(noPath, kTestProgram);
    EXPECT_FALSE(static_cast<bool>(withoutPath));
    withoutPath.writeLine(LogLevel::Error, Utf8String("x"));

    const auto badPath = boost::make_shared<LoggerConfig>(
        String("file"), LogLevel::Debug, MultiString(std::vector<std::string>{"/nonexistent-dir/x/y.log"}));
    FileOutput unopened(badPath, kTestProgram);
    EXPECT_FALSE(static_cast<bool>(unopened));
    unopened.writeLine(LogLevel::Error, Utf8String("x"));
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-dir/x/y.log"));

    // A path that ends in "/" names a folder: no file is made for it.
    const testsupport::TemporaryDirectory directory;
    // Nothing exists at this path yet. If the trailing "/" were dropped, a plain file "y.log"
    // would appear in its place.
    const std::filesystem::path folderPath = directory.path() / "y.log";
    FileOutput ofAFolder(
        boost::make_shared<LoggerConfig>(String("file"), LogLevel::Debug,
                                         MultiString(std::vector<std::string>{folderPath.string() + "/"})),
        kTestProgram);
    EXPECT_FALSE(static_cast<bool>(ofAFolder));
    EXPECT_FALSE(std::filesystem::exists(folderPath));
}

// Only a regular file is written: not the file a symbolic link at the path points to, not a FIFO,
// whose open would wait for a reader, nor a device or a directory. Each refusal is told in one line
// on standard error, naming the caller, the path, its part refused and the rule it broke, and only
// once in the process's life: the path refused again is told no more.
TEST(FileOutput, WritesToNothingButARegularFile) {
    namespace fs = std::filesystem;
    const testsupport::TemporaryDirectory directory;
    const fs::path target = directory.path() / "target";
    std::ofstream(target) << "not a log\n";
    const fs::path link = directory.path() / "link";
    fs::create_symlink(target, link);
    const fs::path fifo = directory.path() / "fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // In every row the refused part is the path's last component, so the path appears twice in the
    // expected message.
    const struct {
        fs::path path;
        std::string rule;
    } cases[] = {
        {link, "is a symbolic link, which is never followed"},
        {fifo, "is not a regular file"},
        {"/dev/null", "is not a regular file"},
        {directory.path(), "is not a regular file"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.path);
        const auto config = boost::make_shared<LoggerConfig>(
            String("file"), LogLevel::Debug, MultiString(std::vector<std::string>{row.path.string()}));
        // One capture spans both rounds, so comparing it with a single message also proves that
        // the second refusal stays silent.
        testing::internal::CaptureStderr();
        for (const char* round : {"first", "again"}) {
            SCOPED_TRACE(round);
            // Opening a FIFO for writing blocks until a reader comes. Running it on another thread
            // turns such a hang into a timeout that can be reported.
            std::future<std::unique_ptr<FileOutput>> opening = std::async(
                std::launch::async, [&] { return std::make_unique<FileOutput>(config, kTestProgram); });
            int reader = -1;
            if (opening.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
                ADD_FAILURE() << "the open waited for a reader";
                // Acts as the reader a blocked open is waiting for. Without it opening.get() would
                // hang for good, which is also why the failure is recorded with ADD_FAILURE and
                // does not return at once.
                reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            }
            const std::unique_ptr<FileOutput> output = opening.get();
            output->writeLine(LogLevel::Error, Utf8String("x"));
            EXPECT_FALSE(static_cast<bool>(*output));
            if (reader >= 0) ::close(reader);
        }
        const std::string path = row.path.string();
        EXPECT_EQ(kTestProgram + ": the log file " + path + " is refused: " + path + " " + row.rule + "\n",
                  testing::internal::GetCapturedStderr());
    }
    std::ifstream kept(target);
    // The link pointed to this file, so unchanged contents show that nothing was written through
    // it.
    EXPECT_EQ("not a log\n", std::string(std::istreambuf_iterator<char>(kept), {}));
}

TEST(LogUtils, ConfigurationTextIsSplitIntoOutputs) {
    struct Expected {
        std::string name;
        LogLevel level;
        std::vector<std::string> parameters;
    };
    struct Case {
        std::string text;
        std::vector<Expected> configs;
    };
    // Semicolons separate outputs and commas their fields: name, level, then parameters. An entry
    // without a level field is dropped, so "syslog" alone gives nothing. An empty level counts as
    // Message, which is why "syslog,,err" yields level Message with the parameter "err". A
    // trailing comma adds no parameter, and names keep their case and blanks.
    const std::vector<Case> cases = {
        {"File,dbg,p", {{"File", LogLevel::Debug, {"p"}}}},
        {"file,dbg", {{"file", LogLevel::Debug, {}}}},
        {"syslog", {}},
        {"", {}},
        {";;", {}},
        {"syslog,err;;debugview,msg",
         {{"syslog", LogLevel::Error, {}}, {"debugview", LogLevel::Message, {}}}},
        {"syslog,,err", {{"syslog", LogLevel::Message, {"err"}}}},
        {"syslog,err,", {{"syslog", LogLevel::Error, {}}}},
        {" file ,warn,a b,c;", {{" file ", LogLevel::Warning, {"a b", "c"}}}},
        {"debugview,dbg;debugview,dbg",
         {{"debugview", LogLevel::Debug, {}}, {"debugview", LogLevel::Debug, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto configs = LogUtils::getConfig(c.text);
        // The sizes are asserted first, because the loop below indexes both lists with the same i.
        ASSERT_EQ(c.configs.size(), configs.size());
        for (std::size_t i = 0; i < configs.size(); ++i) {
            EXPECT_EQ(c.configs[i].name, configs[i]->getName().toLocalString());
            EXPECT_EQ(c.configs[i].level, configs[i]->getLevel());
            EXPECT_EQ(c.configs[i].parameters,
                      static_cast<std::vector<std::string>>(configs[i]->getParameters()));
        }
    }
}

// Level words are matched without regard to case and to blanks around them. A tab is not stripped,
// so "\tdebug" is an unknown word, and unknown or empty words fall back to Message.
TEST(LogUtils, LevelWords) {
    const std::vector<std::pair<std::string, LogLevel>> cases = {
        {"err", LogLevel::Error},       {"error", LogLevel::Error},     {"warn", LogLevel::Warning},
        {"warning", LogLevel::Warning}, {"msg", LogLevel::Message},     {"message", LogLevel::Message},
        {"dbg", LogLevel::Debug},       {"debug", LogLevel::Debug},     {" Debug ", LogLevel::Debug},
        {"ERR", LogLevel::Error},       {"verbose", LogLevel::Message}, {"", LogLevel::Message},
        {"\tdebug", LogLevel::Message},
    };
    for (const auto& [word, level] : cases) {
        const auto config = LoggerConfig::factory(MultiString(std::vector<std::string>{"x", word}));
        ASSERT_TRUE(config) << word;
        EXPECT_EQ(level, config->getLevel()) << word;
    }
    // A name without a level field gives a null pointer, so callers must check the result before
    // using it.
    EXPECT_FALSE(LoggerConfig::factory(MultiString(std::vector<std::string>{"x"})));
    EXPECT_STREQ("dbg", LogUtils::Level2Str(LogLevel::Debug));
    // A value outside the known levels has no word and gives a null pointer, which must not be
    // streamed or made into a string.
    EXPECT_EQ(nullptr, LogUtils::Level2Str(static_cast<LogLevel>(5)));
}

// Unlike level words, output names are case-sensitive: "File" and "SYSLOG" are passed over without
// an error and leave the hub empty.
TEST(LogUtils, OutputNamesMatchExactly) {
    SyslogCapture syslog;
    struct Case {
        std::string text;
        bool hubHasOutputs;
        std::string stderrText;
        std::size_t syslogLines;
    };
    const std::string line = "[" + stamp() + "][N]x";
    // The hub is true as soon as an output was appended, even one that cannot write: "file,dbg"
    // has no path but still counts. An output listed twice writes each line twice.
    const std::vector<Case> cases = {
        {"File,dbg,/tmp/never-written.log", false, "", 0},
        {"file,dbg", true, "", 0},
        {"syslog", false, "", 0},
        {"Debugview,dbg;SYSLOG,dbg", false, "", 0},
        {"syslog,err;;debugview,msg", true, "[err]" + line, 1},
        {"debugview,dbg;debugview,dbg", true, "[err]" + line + "[err]" + line, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        syslogRecords.clear();
        const auto hub = LogUtils::configureOutput("N", c.text, kTestProgram);
        EXPECT_EQ(c.hubHasOutputs, static_cast<bool>(*hub));
        EXPECT_EQ(c.stderrText, stderrOf(hub, {LogLevel::Error}));
        EXPECT_EQ(c.syslogLines, syslogRecords.size());
    }
    // The unmatched name "File" must not have opened the path given with it.
    EXPECT_FALSE(std::filesystem::exists("/tmp/never-written.log"));

    // A message line passes the message-level standard-error output but not the error-level system log.
    syslogRecords.clear();
    EXPECT_EQ("[msg]" + line,
              stderrOf(LogUtils::configureOutput("N", "syslog,err;;debugview,msg", kTestProgram),
                       {LogLevel::Message}));
    // Message is 3 and the system log's limit is Error, 1, so each output applies its own level to
    // the same line.
    EXPECT_TRUE(syslogRecords.empty());
}

TEST(SyslogOutput, PriorityFollowsTheLevel) {
    SyslogCapture capture;
    SyslogOutput output(configWithLevel(LogLevel::Debug));
    EXPECT_TRUE(static_cast<bool>(output));
    // The last pair holds a level outside the four known ones, which is sent as a notice and not
    // dropped.
    const std::vector<std::pair<int, int>> cases = {
        {1, LOG_ERR}, {2, LOG_WARNING}, {3, LOG_INFO}, {4, LOG_DEBUG}, {0, LOG_NOTICE},
    };
    for (const auto& [level, priority] : cases) {
        syslogRecords.clear();
        // The percent sign would be read as a conversion if the text were passed as the format. It
        // has to arrive unchanged as the argument of "%s".
        output.writeLine(static_cast<LogLevel>(level), Utf8String("100% [x]"));
        ASSERT_EQ(1u, syslogRecords.size()) << level;
        EXPECT_EQ(LOG_USER | priority, syslogRecords[0].priority) << level;
        EXPECT_EQ("%s", syslogRecords[0].format);
        EXPECT_EQ("100% [x]", syslogRecords[0].line);
    }

    syslogRecords.clear();
    // The limit itself is included: Warning passes a Warning limit, and Message, one step higher,
    // does not.
    SyslogOutput warningsOnly(configWithLevel(LogLevel::Warning));
    warningsOnly.writeLine(LogLevel::Message, Utf8String("dropped"));
    warningsOnly.writeLine(LogLevel::Warning, Utf8String("kept"));
    ASSERT_EQ(1u, syslogRecords.size());
    EXPECT_EQ("kept", syslogRecords[0].line);
}

TEST(LogUtils, LoggerStringReloadFollowsTheVariableWhileTheMapKeepsTheFirstText) {
    // The first text read for a name stays for the rest of the process, so this name must not be
    // used by another test.
    ScopedLogVariable variable("RELOAD_CHECK", "first");
    EXPECT_EQ("first", LogUtils::getLoggerString("RELOAD_CHECK", false));
    variable.set("second");
    // Reloading returns the variable's present value but leaves the remembered text alone, as the
    // next two checks show.
    EXPECT_EQ("second", LogUtils::getLoggerString("RELOAD_CHECK", true));
    EXPECT_EQ("first", LogUtils::getLoggerString("RELOAD_CHECK", false));
    EXPECT_EQ("first", LogUtils::confMap.at(String("RELOAD_CHECK")).toLocalString());

    // An empty answer is remembered too. Once this call has found nothing, setting the variable
    // later has no effect on calls without reload, nor on configureOutput, whose hub stays empty.
    EXPECT_EQ("", LogUtils::getLoggerString("NEVER_SET_ANYWHERE", true));
    ScopedLogVariable late("NEVER_SET_ANYWHERE", "debugview,dbg");
    EXPECT_EQ("", LogUtils::getLoggerString("NEVER_SET_ANYWHERE", false));
    EXPECT_FALSE(static_cast<bool>(*LogUtils::configureOutput("NEVER_SET_ANYWHERE", "", kTestProgram)));
}

TEST(Logger, WritesEachLevelThroughItsOutput) {
    const auto output = boost::make_shared<RecordingOutput>();
    // With a scope name and false as the last argument, construction already writes "entering s"
    // at level Message, which is why six lines are expected from five calls.
    Logger logger(output, "s", false);
    EXPECT_FALSE(logger.noScope());
    EXPECT_TRUE(static_cast<bool>(logger));
    logger.debug("d");
    logger.message("m");
    logger.warning("w");
    logger.error("e");
    // Exceptions are logged as warnings, not errors, with "[exception] " before the text of
    // what().
    logger.exception(std::runtime_error("boom"));

    const std::vector<std::pair<LogLevel, std::string>> expected = {
        {LogLevel::Message, "entering s"}, {LogLevel::Debug, "d"}, {LogLevel::Message, "m"},
        {LogLevel::Warning, "w"},          {LogLevel::Error, "e"}, {LogLevel::Warning, "[exception] boom"},
    };
    ASSERT_EQ(expected.size(), output->lines.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, output->lines[i].level) << i;
        EXPECT_EQ(expected[i].second, output->lines[i].text) << i;
    }
}

// An empty scope name has the same effect as passing true: no "entering" line is written.
TEST(Logger, WithoutScopeOrOutputItWritesNothing) {
    const auto output = boost::make_shared<RecordingOutput>();
    EXPECT_TRUE(Logger(output, "s", true).noScope());
    EXPECT_TRUE(Logger(output, "", false).noScope());
    EXPECT_TRUE(Logger(output).noScope());
    EXPECT_TRUE(output->lines.empty());

    // The braces matter: with parentheses this line would declare a function and not a logger.
    Logger detached{boost::shared_ptr<ILogOutput>()};
    EXPECT_FALSE(static_cast<bool>(detached));
    testing::internal::CaptureStderr();
    detached.error("e");
    detached.exception(std::logic_error("x"));
    Logger(boost::shared_ptr<ILogOutput>(), "scope", false).message("m");
    EXPECT_EQ("", testing::internal::GetCapturedStderr());

    // A logger is true only if its output is, so one with an output that is an empty hub is false
    // as well.
    EXPECT_FALSE(static_cast<bool>(Logger(boost::make_shared<LogOutputHub>("H"))));
}

TEST(ScopedValueLogger, ExitHandsBackTheValueAndStillLogs) {
    struct Renderer {};
    const auto output = boost::make_shared<RecordingOutput>();
    // The object is const, yet exit() stores the value it is given and returns it, so a function
    // can log and return in one statement. Before the first exit() the value is 0.
    const ScopedValueLogger<unsigned long, Renderer> logger(output, "C_Sign", false);
    EXPECT_EQ(0ul, logger.value());
    EXPECT_EQ(7ul, logger.exit(7ul));
    EXPECT_EQ(7ul, logger.value());
    logger.error("e");
    // The two lines are the entry and the error, so exit() itself has written none, and logging
    // still works after it.
    ASSERT_EQ(2u, output->lines.size());
    EXPECT_EQ("entering C_Sign", output->lines[0].text);
}
