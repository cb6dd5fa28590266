#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Corvant/store/LDB.h"

namespace {

using namespace std::chrono_literals;

// For hang detection only: a writer that reached the lock shows it at once.
constexpr auto hangGuard = 30s;

// The lock taken by the test thread, and how to let it go.
using Holder = std::function<std::function<void()>(LDB&)>;

// Writes on a thread of its own; notes whether it has returned.
class Writer {
public:
    explicit Writer(std::function<void()> write)
        : thread([this, write = std::move(write)] {
              write();
              returned = true;
          }) {}
    ~Writer() {
        if (thread.joinable()) thread.join();
    }

    // Waits until the writer is blocked on the store's lock, or has returned without it: true only
    // for the first.
    bool blockedOn(const LDB& ldb) const {
        const auto deadline = std::chrono::steady_clock::now() + hangGuard;
        while (ldb.waitingWriters() == 0 && !returned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return ldb.waitingWriters() == 1 && !returned;
    }
    void join() { thread.join(); }

private:
    std::atomic<bool> returned{false};
    std::thread thread;
};

const struct {
    std::string name;
    Holder hold;  // takes the lock and writes /held on the holding thread
} holders[] = {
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

// The writers that must wait, each storing /p/c, a child of a node the holder writes meanwhile.
const struct {
    std::string name;
    std::function<void(LDB&)> write;
} writers[] = {
    {"single write", [](LDB& ldb) { EXPECT_TRUE(ldb.Write("/p/c", "2").ok()); }},
    {"transaction",
     [](LDB& ldb) {
         const auto transaction = ldb.BeginTransaction();
         transaction->Write("/p/c", "2");
         EXPECT_TRUE(transaction->Commit().ok());
     }},
};

TEST(LDBWriteLock, WritersWaitForTheHolderAndThenSeeWhatItWrote) {
    for (const auto& holder : holders) {
        for (const auto& writer : writers) {
            SCOPED_TRACE(holder.name + ", " + writer.name);
            LDB ldb;
            ASSERT_TRUE(ldb.open().ok());
            const std::function<void()> letGo = holder.hold(ldb);

            Writer waiting([&] { writer.write(ldb); });
            const bool blocked = waiting.blockedOn(ldb);
            // The parent of the waiting writer's node appears while it waits: its test of the
            // ancestors must come after, or it would put "" over this value.
            EXPECT_TRUE(ldb.Write("/p", "parent").ok());
            letGo();
            waiting.join();

            EXPECT_TRUE(blocked) << "the writer did not wait for the lock";
            std::string parent;
            EXPECT_TRUE(ldb.Read("/p", parent).ok());
            EXPECT_EQ(parent, "parent");
            EXPECT_TRUE(ldb.Exists("/held"));
            EXPECT_TRUE(ldb.Exists("/p/c"));
            EXPECT_EQ(ldb.waitingWriters(), 0);
        }
    }
}

}  // namespace
