/*
 * Checks that a Transaction applies its writes and deletes together at Commit or not at all. Each
 * case gets a new store holding the same two nodes, runs its steps on it, and is judged twice: by
 * the string the steps return and by the whole store afterwards. The cases ignore what the calls
 * inside a transaction return, apart from the reads, so a failed delete has to surface in Commit's
 * status.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "Corvant/store/LDB.h"
#include "StoreContents.h"

namespace {
using Contents = std::map<std::string, std::string>;

// Runs steps on a fresh transaction and answers what the case observes (usually Commit's status).
using Steps = std::function<std::string(LDB&)>;

// The transaction is destroyed on return, so the caller inspects the store with none open. The
// status is returned as text so that a case can also check which key an error names.
std::string commitAfter(LDB& ldb, const std::function<void(LDB::Transaction&)>& writes) {
    const auto transaction = ldb.BeginTransaction();
    writes(*transaction);
    return transaction->Commit().ToString();
}

TEST(LDBTransaction, CommitsAllOrNothing) {
    // The parent has a value and a child, so a lost value or a delete that spreads downwards would
    // be visible.
    const Contents before = {{"/pre", "p"}, {"/pre/child", "c"}};
    const struct {
        std::string name;
        Steps steps;
        std::string observed;
        Contents after;
    } cases[] = {
        {"ancestor written earlier in the batch keeps its value",
         [](LDB& ldb) {
             return commitAfter(ldb, [](LDB::Transaction& t) {
                 // "/a" is not in the store yet when "/a/b" is written. An ancestor check that
                 // looked only at the store would add "/a" as "" and lose "x".
                 t.Write("/a", "x");
                 t.Write("/a/b", "y");
             });
         },
         "OK",
         {{"/pre", "p"}, {"/pre/child", "c"}, {"/a", "x"}, {"/a/b", "y"}}},
        {"missing ancestors are added once",
         [](LDB& ldb) {
             return commitAfter(ldb, [](LDB::Transaction& t) {
                 t.Write("/n/m/k", "1");
                 t.Write("/n/m/l", "2");
             });
         },
         "OK",
         {{"/pre", "p"}, {"/pre/child", "c"}, {"/n", ""}, {"/n/m", ""}, {"/n/m/k", "1"}, {"/n/m/l", "2"}}},
        {"the later of two writes of one key wins",
         [](LDB& ldb) {
             return commitAfter(ldb, [](LDB::Transaction& t) {
                 t.Write("/pre", "first");
                 t.Write("/pre", "second");
             });
         },
         "OK",
         {{"/pre", "second"}, {"/pre/child", "c"}}},
        {"deleting a missing key fails the whole batch",
         [](LDB& ldb) {
             return commitAfter(ldb, [](LDB::Transaction& t) {
                 t.Write("/a", "x");
                 t.Write("/pre", "changed");
                 // The failing delete stands between writes, so those before and after it must
                 // both be dropped.
                 t.Delete("/missing");
                 t.Write("/b", "after the failure");
             });
         },
         "NotFound: /missing", before},
        {"a delete removes the key alone",
         [](LDB& ldb) { return commitAfter(ldb, [](LDB::Transaction& t) { t.Delete("/pre"); }); },
         "OK",
         {{"/pre/child", "c"}}},
        {"destroyed without commit stores nothing",
         [](LDB& ldb) {
             // The temporary transaction is destroyed at the end of this statement, without Commit
             // or Rollback.
             ldb.BeginTransaction()->Write("/a", "x");
             return std::string("destroyed");
         },
         "destroyed", before},
        {"rolled back stores nothing",
         [](LDB& ldb) {
             const auto transaction = ldb.BeginTransaction();
             transaction->Write("/a", "x");
             transaction->Rollback();
             return std::string("rolled back");
         },
         "rolled back", before},
        {"reads see the committed store only",
         [](LDB& ldb) {
             const auto transaction = ldb.BeginTransaction();
             transaction->Write("/new", "v");
             transaction->Write("/pre", "q");
             std::string fresh = "untouched";
             std::string old;
             // "NotFound: " already ends in a space, hence the two spaces in the expected string.
             // "untouched" shows that a failed read leaves its output alone, and "p" that the
             // pending "q" is not seen.
             const std::string observed = transaction->Read("/new", fresh).ToString() + " " + fresh + " " +
                                          transaction->Read("/pre", old).ToString() + " " + old;
             // Committing afterwards proves that both writes were pending during the reads, not
             // lost.
             transaction->Commit();
             return observed;
         },
         "NotFound:  untouched OK p",
         {{"/pre", "q"}, {"/pre/child", "c"}, {"/new", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LDB ldb;
        ASSERT_TRUE(ldb.open().ok());
        fillStore(ldb, before);

        EXPECT_EQ(c.steps(ldb), c.observed);
        EXPECT_EQ(storeContents(ldb), c.after);
    }
}
}  // namespace
