/*
 * Checks LDB's key handling against real stores: which ancestors a write adds, what deletes and
 * the two cleanup calls take away, and how listings pick and order keys. Tests that change a store
 * mostly compare its whole contents through storeContents, so a stray or lost node fails as surely
 * as a wrong value. Cases that only read share the fixture's store, while the ancestor and
 * RemoveDonglingNodes tables open a new LDB per case so that one case cannot affect the next. The
 * last two tests open a path in a temporary directory.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Corvant/store/LDB.h"
#include "StoreContents.h"
#include "testing/support/TemporaryDirectory.h"

namespace {
using Contents = std::map<std::string, std::string>;
using Keys = std::vector<std::string>;
using References = LDB::References;

class LDBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ldb.open().ok()); }

    LDB ldb;
};

// The steps share one store and build on each other. The first write creates "/a" as "", the third
// gives it "x", and the fourth writes below it again, which must leave that "x" in place.
TEST_F(LDBTest, WriteAddsOnlyMissingAncestorsAndKeepsStoredOnes) {
    struct Step {
        std::string key;
        std::string value;
        Contents after;
    };
    const std::vector<Step> steps = {
        {"/a/b/c", "v", {{"/a", ""}, {"/a/b", ""}, {"/a/b/c", "v"}}},
        {"/a/b/d", "w", {{"/a", ""}, {"/a/b", ""}, {"/a/b/c", "v"}, {"/a/b/d", "w"}}},
        {"/a", "x", {{"/a", "x"}, {"/a/b", ""}, {"/a/b/c", "v"}, {"/a/b/d", "w"}}},
        {"/a/b/c", "v2", {{"/a", "x"}, {"/a/b", ""}, {"/a/b/c", "v2"}, {"/a/b/d", "w"}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key + " = " + step.value);
        ASSERT_TRUE(ldb.Write(step.key, step.value).ok());
        EXPECT_EQ(storeContents(ldb), step.after);
    }
}

TEST(LDBWriteKeys, AncestorsComeFromTheNonEmptyComponents) {
    const struct {
        std::string key;
        // The key is stored exactly as given, while ancestors are rebuilt from its non-empty
        // components with a leading slash. So "abc/x" also yields "/abc" and "/abc/x", the latter
        // being a different key from "abc/x", and "/" and "" have no components and yield nothing
        // more.
        Contents stored;
    } cases[] = {
        {"/", {{"/", "v"}}},
        {"", {{"", "v"}}},
        {"abc/x", {{"/abc", ""}, {"/abc/x", ""}, {"abc/x", "v"}}},
        {"/a//b", {{"/a", ""}, {"/a/b", ""}, {"/a//b", "v"}}},
        {"/a/", {{"/a", ""}, {"/a/", "v"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("key '" + c.key + "'");
        LDB ldb;
        ASSERT_TRUE(ldb.open().ok());
        ASSERT_TRUE(ldb.Write(c.key, "v").ok());
        EXPECT_EQ(storeContents(ldb), c.stored);
    }
}

class SixNodeStore : public LDBTest {
protected:
    void SetUp() override {
        // The base SetUp opens the store, so it has to run before fillStore.
        LDBTest::SetUp();
        fillStore(ldb, {{"/cards", ""},
                        {"/cards/X", "v"},
                        {"/cards/X/signatures", ""},
                        {"/cards/X/signatures/17", "w"},
                        {"/providers", ""},
                        {"/providers/P", "u"}});
    }
};

// The result maps a collection name to the names in it. A subject with one or three components is
// itself the collection, so "/cards" gives cards: X. With two components its children are the
// collections, so "/cards/X" gives signatures: 17. A leaf and a missing subject both give an empty
// map.
TEST_F(SixNodeStore, ReadRefsNamesWhatLiesBelowTheSubject) {
    const std::vector<std::pair<std::string, References>> cases = {
        {"/", {{"/", {"cards", "providers"}}}},
        {"/cards", {{"cards", {"X"}}}},
        {"/cards/X", {{"signatures", {"17"}}}},
        {"/cards/X/signatures", {{"signatures", {"17"}}}},
        {"/providers/P", {}},
        {"/cards/X/signatures/17", {}},
        {"/missing", {}},
    };
    for (const auto& [subject, expected] : cases) {
        SCOPED_TRACE(subject);
        EXPECT_EQ(*ldb.ReadRefs(subject), expected);
    }
}

TEST_F(SixNodeStore, RemoveViolatileDeletesLevelThreeNodesAndEverythingBelow) {
    // These add a level-five node and a level-three node without children, so the call has to
    // clear both a deep branch and a bare one. Levels count components, and only levels one and
    // two remain.
    ldb.Write("/cards/X/signatures/17/deeper", "d");
    ldb.Write("/cards/X/other", "o");

    ldb.RemoveViolatile();

    EXPECT_EQ(storeContents(ldb),
              (Contents{{"/cards", ""}, {"/cards/X", "v"}, {"/providers", ""}, {"/providers/P", "u"}}));
}

// Nodes go only when exactly one level-four node exists. In "one" that is "/a/b/c/d", which goes
// with its child while "/a/b/c" stays; in "two" the sibling "/a/b/c/x" makes the call leave
// everything.
TEST(LDBRemoveDonglingNodes, RemovesTheOneLevelFourNodeWithEverythingBelowIt) {
    const struct {
        const char* name;
        Keys written;  // each with its ancestors
        // Delete takes the key alone, so this can leave a node without its parent, which Write
        // cannot do because it adds ancestors.
        Keys deletedFirst;
        Keys removed;
    } cases[] = {
        {"one", {"/a/b/c/d/e", "/a/b/x"}, {}, {"/a/b/c/d", "/a/b/c/d/e"}},
        {"two", {"/a/b/c/d/e", "/a/b/c/x"}, {}, {}},
        {"none, a deeper node left", {"/a/b/c/d/e"}, {"/a/b/c/d"}, {}},
        {"none", {"/a/b/c"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LDB ldb;
        ASSERT_TRUE(ldb.open().ok());
        for (const std::string& key : c.written) ldb.Write(key, "v");
        for (const std::string& key : c.deletedFirst) ldb.Delete(key);
        Contents expected = storeContents(ldb);
        // Requiring one erased entry makes a mistyped key in the table fail here instead of
        // weakening the comparison.
        for (const std::string& key : c.removed) ASSERT_EQ(expected.erase(key), 1u) << key;

        ldb.RemoveDonglingNodes();

        EXPECT_EQ(storeContents(ldb), expected);
    }
}

TEST_F(LDBTest, ListKeysBetweenTakesBothBoundsInUnsignedByteOrder) {
    fillStore(ldb, {{"/a", "1"}, {"/a/b", "2"}, {"/b", "3"}, {"/\xC3\xA9", "4"}});

    // Both bounds are inclusive, and reversed bounds give an empty list. "/a/" to "/az" leaves out
    // "/a", which sorts before "/a/". In the last case a signed comparison would put the bound
    // 0xFF below '/' and find nothing.
    const struct {
        std::string first, last;
        Keys expected;
    } cases[] = {
        {"/a", "/b", {"/a", "/a/b", "/b"}},
        {"/a/", "/az", {"/a/b"}},
        {"/b", "/b", {"/b"}},
        {"/0", "/1", {}},
        {"/b", "/a", {}},
        {"", "\xFF", {"/a", "/a/b", "/b", "/\xC3\xA9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " to " + c.last);
        EXPECT_EQ(*ldb.listKeysBetween(c.first, c.last), c.expected);
    }
}

TEST_F(LDBTest, StoredRootIsListedFirstAndNamedEmpty) {
    fillStore(ldb, {{"/", "r"}, {"/cards/X", "v"}, {"/a", "a"}});

    EXPECT_EQ(*ldb.listSubkeys("/", 0), (Keys{"/", "/a", "/cards"}));
    // Nothing follows the slash in the root's own key, so its name in the list is empty.
    EXPECT_EQ(*ldb.ReadRefs("/"), (References{{"/", {"", "a", "cards"}}}));
}

TEST_F(LDBTest, ListSubkeysMatchesWholeComponents) {
    fillStore(ldb, {{"/card/x", "1"}, {"/cards/y", "2"}, {"/cards-z/w", "3"}, {"/cards/y/deep", "4"}});

    // Depth counts the further slashes allowed after the prefix: "/cards" at 1 finds "/cards/y",
    // and "/cards/" at 0 finds the same key. "/cards-z/w" comes before "/cards/y" because '-'
    // sorts before '/'.
    const struct {
        std::string prefix;
        std::size_t depth;
        Keys expected;
    } cases[] = {
        {"/card", 1, {"/card/x"}},
        {"/cards", 1, {"/cards/y"}},
        {"/cards", 0, {"/cards"}},
        {"/cards", 2, {"/cards/y/deep"}},
        {"/cards/", 0, {"/cards/y"}},
        {"/", 1, {"/card/x", "/cards-z/w", "/cards/y"}},
        {"/car", 1, {}},
        {"/nothing", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + " depth " + std::to_string(c.depth));
        EXPECT_EQ(*ldb.listSubkeys(c.prefix, c.depth), c.expected);
    }
}

TEST_F(LDBTest, DeleteRemovesOnlyTheKeyAndMissingKeysAnswerNotFound) {
    fillStore(ldb, {{"/a", "x"}, {"/a/b", "y"}, {"/abc", "z"}});

    ASSERT_TRUE(ldb.Delete("/a").ok());

    EXPECT_FALSE(ldb.Exists("/a"));
    // "/ab" was never stored but begins "/abc", so this fails if Exists accepts a prefix match.
    EXPECT_FALSE(ldb.Exists("/ab"));
    EXPECT_TRUE(ldb.Exists("/a/b"));
    std::string value = "untouched";
    EXPECT_EQ(ldb.Read("/a", value).ToString(), "NotFound: ");
    EXPECT_EQ(value, "untouched");
    // Outside a transaction, deleting a missing key succeeds.
    EXPECT_TRUE(ldb.Delete("/never-stored").ok());
    EXPECT_EQ(storeContents(ldb), (Contents{{"/a/b", "y"}, {"/abc", "z"}}));
}

TEST(LDBOnDisk, ValuesSurviveClosingAndReopeningByteForByte) {
    std::string binary(1 << 20, '\0');
    // Each run of 256 bytes holds every byte value, zero included, and starts one higher than the
    // run before, so cutting at a zero byte or swapping neighbouring runs would show.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 7 + i / 256) % 256);
    const Contents written = {
        {"/text", "{\"name\":\"za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85\"}"},
        {"/empty", ""},
        {"/mebibyte", binary},
    };
    const testsupport::TemporaryDirectory directory;
    const Poco::Path path((directory.path() / "store").string());
    {
        // This LDB is destroyed at the end of the block, before the second one opens the same
        // path, so the values have to come from disk.
        LDB ldb;
        ASSERT_TRUE(ldb.open(path, true).ok());
        fillStore(ldb, written);
    }
    LDB reopened;
    ASSERT_TRUE(reopened.open(path, false).ok());
    EXPECT_EQ(storeContents(reopened), written);
}

TEST(LDBOnDisk, OpenWithoutCreateFailsOnAMissingStore) {
    const testsupport::TemporaryDirectory directory;
    LDB ldb;
    EXPECT_TRUE(ldb.open(Poco::Path((directory.path() / "absent").string()), false).IsInvalidArgument());
}
}  // namespace
