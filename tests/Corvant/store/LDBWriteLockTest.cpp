#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Corvant/store/LDB.h"

namespace {
TEST(LDBWriteLock, AncestorChecksNeverOverwriteAConcurrentWrite) {
    LDB ldb;
    ASSERT_TRUE(ldb.open().ok());
    constexpr int nodes = 1000;
    std::atomic<int> ready{0};
    const auto startTogether = [&] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
    };

    std::thread children([&] {
        startTogether();
        for (int n = 0; n < nodes; ++n) ldb.Write("/t/" + std::to_string(n) + "/a", "{}");
    });
    std::thread parents([&] {
        startTogether();
        for (int n = 0; n < nodes; ++n)
            ldb.Write("/t/" + std::to_string(n), "{\"v\":" + std::to_string(n) + "}");
    });
    children.join();
    parents.join();

    for (int n = 0; n < nodes; ++n) {
        std::string value;
        ASSERT_TRUE(ldb.Read("/t/" + std::to_string(n), value).ok());
        ASSERT_EQ(value, "{\"v\":" + std::to_string(n) + "}") << "at /t/" << n;
    }
}

TEST(LDBWriteLock, WritersWaitUntilTheHolderLetsGo) {
    using Holder = std::function<std::function<void()>(LDB&)>;
    const struct {
        std::string name;
        Holder hold;  // takes the lock, writes on the holding thread, answers how to let go
    } cases[] = {
        {"open transaction",
         [](LDB& ldb) -> std::function<void()> {
             std::shared_ptr<LDB::Transaction> transaction = ldb.BeginTransaction();
             transaction->Write("/held", "1");
             EXPECT_TRUE(ldb.Write("/same-thread", "1").ok());
             return [transaction] { EXPECT_TRUE(transaction->Commit().ok()); };
         }},
        {"scoped guard",
         [](LDB& ldb) -> std::function<void()> {
             auto guard = std::make_shared<LDB::WriteGuard>(ldb.lockWrites());
             EXPECT_TRUE(ldb.Write("/held", "1").ok());
             EXPECT_TRUE(ldb.Write("/same-thread", "1").ok());
             return [guard] { guard->unlock(); };
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LDB ldb;
        ASSERT_TRUE(ldb.open().ok());
        std::function<void()> letGo = c.hold(ldb);

        std::atomic<bool> released{false};
        std::atomic<bool> releasedBeforeWriteReturned{false};
        std::thread writer([&] {
            ldb.Write("/other", "2");
            releasedBeforeWriteReturned = released.load();
        });
        // Give the writer time to reach the lock; it must still be waiting afterwards.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        letGo();
        writer.join();

        EXPECT_TRUE(releasedBeforeWriteReturned);
        EXPECT_TRUE(ldb.Exists("/held"));
        EXPECT_TRUE(ldb.Exists("/other"));
    }
}
}  // namespace
