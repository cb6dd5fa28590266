/*
 * Checks that logging to a file that cannot be written loses lines without throwing, and that the
 * number lost is written ahead of the first line that gets through. Each test starts with the
 * log's link on /dev/full, logs into it, moves the link to a real file with takeWrites() and
 * compares that file's lines. One test reaches the channel through Poco's logging configuration,
 * the other calls it directly from several threads.
 */
#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Util/LoggingConfigurator.h>
#include <Poco/Util/MapConfiguration.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Corvant/logging/DroppingFileChannel.h"
#include "Corvant/logging/useDroppingFileChannels.h"
#include "testing/support/TemporaryDirectory.h"

namespace {

const std::string notice = "[Corvant] Log lines dropped because they could not be written: ";

// The log's path is a symbolic link: to /dev/full, where every write fails for want of space, or,
// once space is back, to a file.
class DroppingFileChannelTest : public testing::Test {
protected:
    DroppingFileChannelTest() { failWrites(); }

    std::string logPath() const { return (directory.path() / "log.txt").string(); }
    std::filesystem::path file() const { return directory.path() / "file.txt"; }

    void failWrites() const { pointLogTo("/dev/full"); }
    void takeWrites() const { pointLogTo(file()); }

    std::vector<std::string> fileLines() const {
        std::vector<std::string> lines;
        std::ifstream in(file());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    testsupport::TemporaryDirectory directory;

private:
    void pointLogTo(const std::filesystem::path& target) const {
        // Removes the link itself and not its target, so text already in file.txt survives a
        // switch. Without this step create_symlink would throw on the existing name; on the
        // constructor's call there is nothing to remove, which is no error.
        std::filesystem::remove(logPath());
        std::filesystem::create_symlink(target, logPath());
    }
};

// A logger configured as the server configures its log, from keys that name Poco's file channel.
Poco::Logger& configuredLogger(const std::string& name,
                               const std::vector<std::pair<std::string, std::string>>& keys) {
    Poco::AutoPtr<Poco::Util::MapConfiguration> config(new Poco::Util::MapConfiguration);
    for (const auto& [key, value] : keys) config->setString(key, value);
    // Has to come before configure(), which creates the channels from the class names it finds in
    // these keys.
    useDroppingFileChannels(*config);
    Poco::Util::LoggingConfigurator().configure(config);
    return Poco::Logger::get(name);
}

TEST_F(DroppingFileChannelTest, ConfiguredFileChannelsDropWhatTheyCannotWriteAndCountItOnceTheyCanAgain) {
    const struct {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    } cases[] = {
        {"named",
         {{"logging.channels.named.class", "FileChannel"},
          {"logging.channels.named.path", logPath()},
          {"logging.channels.named.pattern", "[%p] %t"},
          {"logging.loggers.named.name", "named"},
          {"logging.loggers.named.channel", "named"}}},
        {"own",
         {{"logging.loggers.own.name", "own"},
          {"logging.loggers.own.channel.class", "FileChannel"},
          {"logging.loggers.own.channel.path", logPath()}}},
        // Poco's channel takes the failed file for one of the largest size, and would rotate it at
        // each line, with older archives purged.
        {"rotating",
         {{"logging.channels.rotating.class", "FileChannel"},
          {"logging.channels.rotating.path", logPath()},
          {"logging.channels.rotating.rotation", "1 K"},
          {"logging.channels.rotating.archive", "number"},
          {"logging.loggers.rotating.name", "rotating"},
          {"logging.loggers.rotating.channel", "rotating"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        failWrites();
        // The cases share one fixture, so the previous case's lines would otherwise still be in
        // the file.
        std::filesystem::remove(file());
        Poco::Logger& logger = configuredLogger(c.name, c.keys);
        for (int line = 1; line <= 3; ++line)
            ASSERT_NO_THROW(logger.information("lost " + std::to_string(line)));
        takeWrites();
        logger.information("kept");
        // Only the first case sets a pattern, and it shapes the message but not the notice, which
        // is expected bare in each case.
        const std::string kept = c.name == "named" ? "[Information] kept" : "kept";
        EXPECT_EQ(fileLines(), (std::vector<std::string>{notice + "3", kept}));
        logger.information("next");
        // The notice, kept and next make three lines; a fourth would mean that the loss was
        // reported twice.
        EXPECT_EQ(fileLines().size(), 3u);
        // Archiving by number gives the newest archive the suffix .0, so its absence shows that no
        // rotation took place.
        EXPECT_FALSE(std::filesystem::exists(logPath() + ".0"));
    }
}

TEST_F(DroppingFileChannelTest, EveryLineThatThreadsLoseIsCounted) {
    Poco::AutoPtr<DroppingFileChannel> channel(new DroppingFileChannel);
    channel->setProperty("path", logPath());
    constexpr int threads = 4;
    constexpr int lines = 50;
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t)
        loggers.emplace_back([&channel] {
            for (int line = 0; line < lines; ++line)
                channel->log(Poco::Message("test", "lost", Poco::Message::PRIO_ERROR));
        });
    // The threads must finish while the link still points to /dev/full: a line logged after the
    // switch would be written, and the total would fall short of 4 * 50 = 200.
    for (std::thread& logger : loggers) logger.join();
    takeWrites();
    channel->log(Poco::Message("test", "kept", Poco::Message::PRIO_ERROR));
    EXPECT_EQ(fileLines(), (std::vector<std::string>{notice + std::to_string(threads * lines), "kept"}));
}

}  // namespace
