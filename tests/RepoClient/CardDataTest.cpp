/*
 * Checks how JSON read results become CardData and CardKey members, and which defects make the
 * whole card be refused. CardNodes builds the nodes and readResult wraps them in the envelope that
 * assign and assignCACert take. A test then either compares the members or damages the node first
 * and expects false. Card and keys come from one node through assign, while CA certificates come
 * from a separate provider node through assignCACert.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RepoClient/ByteCodec.h"
#include "RepoClient/CardData.h"
#include "repostandin/CardNodes.h"

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The node under test goes in as "data"; the references stay an empty object, so nothing checked
// here depends on them.
json readResult(const std::string& subject, const json& data) {
    return {{"subject", subject}, {"data", data}, {"references", json::object()}};
}

json cardWithKeyLengths(const std::vector<int>& lengths) {
    json keys = json::array();
    // Ids run "01", "02" and so on, and the index doubles as the last argument to CardNodes::key.
    // From a tenth key on the id would have an odd number of digits ("010").
    for (std::size_t i = 0; i < lengths.size(); ++i)
        keys.push_back(CardNodes::key("0" + std::to_string(i + 1), lengths[i], static_cast<unsigned>(i)));
    // The closing 7 is the value that comes back as serverChangeCounter.
    return CardNodes::card("c1", "/providers/StandIn", keys, 7);
}

TEST(CardData, AssignFillsEveryMemberFromTheCardNode) {
    const json key = CardNodes::key("01ff", 2048, 1);
    const json node = CardNodes::card("c1", "/providers/StandIn", json::array({key}), 7);
    CardData card;
    ASSERT_TRUE(card.assign(readResult("/cards/c1", node)));

    EXPECT_EQ(card.label, "Card c1");
    // Vector equality also fixes the order: 1, 64, 13 is unsorted, so a reader that sorted the
    // algorithms would fail here.
    EXPECT_EQ(card.supportedAlgorithms,
              (std::vector<tavrel::CryptoMechanism>{tavrel::CryptoMechanism{1}, tavrel::CryptoMechanism{64},
                                                    tavrel::CryptoMechanism{13}}));
    EXPECT_EQ(card.accountId, "account-c1");
    EXPECT_EQ(card.caCertificatesRevision, 2);
    EXPECT_EQ(card.changeCounter, 5);
    EXPECT_EQ(card.serverChangeCounter, 7);
    EXPECT_EQ(card.serialNumber, "0201ABCDEF");
    // Ten hex digits give five bytes; the text form is kept next to them.
    EXPECT_EQ(card.serialNumberBytes, (Bytes{0x02, 0x01, 0xAB, 0xCD, 0xEF}));
    EXPECT_EQ(card.provider, "/providers/StandIn");
    // An ASSERT, because the next line indexes the vector and must not run on an empty one.
    ASSERT_EQ(card.keys.size(), 1u);
    const CardKey& k = card.keys[0];
    EXPECT_EQ(k.keyId, "01ff");
    EXPECT_EQ(k.keyIdBytes, (Bytes{0x01, 0xFF}));
    EXPECT_EQ(k.label, "key 01ff");
    EXPECT_EQ(k.certificateId, "cert-01ff");
    EXPECT_EQ(k.keyAlg, "RSA");
    EXPECT_EQ(k.keyLength, 2048);
    EXPECT_EQ(k.serialNumber, "0A1B01ff");
    EXPECT_EQ(k.useCounter, 3);
    // 2048 bits are 256 bytes, and the 1 matches the last argument given to CardNodes::key above.
    EXPECT_EQ(k.publicModulus, CardNodes::bytes(256, 1));
    EXPECT_EQ(k.publicExponent, (Bytes{0x01, 0x00, 0x01}));
    // The certificate is written broken into CR LF lines and must decode whole.
    EXPECT_EQ(k.certificate, CardNodes::bytes(900, 1001));
}

struct KeyLengthCase {
    const char* name;
    std::vector<int> lengths;
    int min;
    int max;
    friend void PrintTo(const KeyLengthCase& c, std::ostream* os) { *os << c.name; }
};

class CardKeyLengths : public ::testing::TestWithParam<KeyLengthCase> {};

// A length of 0 means unknown and must not win the minimum: {0, 2048} gives 2048 for both bounds,
// where a plain minimum would give 0. Only a card without keys, as in "none", reports 0 and 0.
TEST_P(CardKeyLengths, SpanTheCardsKeysWithZeroAsUnset) {
    CardData card;
    ASSERT_TRUE(card.assign(readResult("/cards/c1", cardWithKeyLengths(GetParam().lengths))));
    EXPECT_EQ(card.minKeyLength, GetParam().min);
    EXPECT_EQ(card.maxKeyLength, GetParam().max);
}

INSTANTIATE_TEST_SUITE_P(Cases, CardKeyLengths,
                         ::testing::Values(KeyLengthCase{"twoSizes", {2048, 4096}, 2048, 4096},
                                           KeyLengthCase{"largerFirst", {4096, 2048}, 2048, 4096},
                                           KeyLengthCase{"single", {3072}, 3072, 3072},
                                           KeyLengthCase{"none", {}, 0, 0},
                                           KeyLengthCase{"zeroThenSized", {0, 2048}, 2048, 2048}),
                         [](const auto& info) { return info.param.name; });

struct KeyIdCase {
    const char* keyId;
    Bytes expected;
};

// Key ids are more lenient than ByteCodec::fromHex, which turns "abc" into nothing: here the odd
// id is read as "0abc" and gives 0A BC. Text that isn't hex leaves the bytes empty without failing
// the conversion.
TEST(CardKey, KeyIdBytesPadOddHexWithALeadingZero) {
    for (const auto& c :
         {KeyIdCase{"abc", {0x0A, 0xBC}}, KeyIdCase{"01ff", {0x01, 0xFF}}, KeyIdCase{"not hex", {}}}) {
        const CardKey key = CardNodes::key(c.keyId, 2048, 1).get<CardKey>();
        EXPECT_EQ(key.keyIdBytes, c.expected) << c.keyId;
    }
}

TEST(CardData, SerialNumberThatIsNotHexLeavesBytesEmptyAndKeepsTheCard) {
    json node = cardWithKeyLengths({2048});
    // The hyphen makes the text undecodable. The text member must survive unchanged, since only
    // the byte form depends on its being hex.
    node["serialNumber"] = "0201ACC-1";
    CardData card;
    ASSERT_TRUE(card.assign(readResult("/cards/c1", node)));
    EXPECT_EQ(card.serialNumber, "0201ACC-1");
    EXPECT_TRUE(card.serialNumberBytes.empty());
}

struct BrokenCardCase {
    const char* name;
    // Edits the finished node in place. Non-const operator[] on a json object adds a missing
    // member, so a mistyped name here would leave the real member intact and the case would test
    // nothing.
    std::function<void(json&)> damage;
    friend void PrintTo(const BrokenCardCase& c, std::ostream* os) { *os << c.name; }
};

class BrokenCard : public ::testing::TestWithParam<BrokenCardCase> {};

TEST_P(BrokenCard, IsRefused) {
    // Two keys, so that a case can damage the second and show that one bad key refuses the whole
    // card.
    json node = cardWithKeyLengths({2048, 4096});
    GetParam().damage(node);
    CardData card;
    EXPECT_FALSE(card.assign(readResult("/cards/c1", node)));
}

// Besides missing members, these rows cover values a lenient JSON conversion would let through:
// true could become 1, 2048.5 could become 2048, and 4294967296, which is 2 to the power 32, would
// become 0 if cut to 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenCard,
    ::testing::Values(
        BrokenCardCase{"keyWithoutCertificateId", [](json& n) { n["keys"][1].erase("certificateId"); }},
        BrokenCardCase{"noServerChangeCounter", [](json& n) { n.erase("serverChangeCounter"); }},
        BrokenCardCase{"nullLabel", [](json& n) { n["label"] = nullptr; }},
        BrokenCardCase{"accountIdNotText", [](json& n) { n["accountData"]["accountId"] = 12; }},
        BrokenCardCase{"algorithmsNotNumbers", [](json& n) { n["supportedAlgorithms"] = {"x"}; }},
        BrokenCardCase{"keysNotAList", [](json& n) { n["keys"] = "none"; }},
        BrokenCardCase{"lengthAsText", [](json& n) { n["keys"][0]["lenght"] = "2048"; }},
        BrokenCardCase{"algorithmsNotAList", [](json& n) { n["supportedAlgorithms"] = 64; }},
        BrokenCardCase{"counterAsBoolean", [](json& n) { n["serverChangeCounter"] = true; }},
        BrokenCardCase{"lengthAsFraction", [](json& n) { n["keys"][1]["lenght"] = 2048.5; }},
        BrokenCardCase{"algorithmBeyond32Bits", [](json& n) { n["supportedAlgorithms"][0] = 4294967296LL; }},
        BrokenCardCase{"nodeNotAnObject", [](json& n) { n = json::array(); }}),
    [](const auto& info) { return info.param.name; });

TEST(CardData, NullReadResultIsRefused) {
    CardData card;
    // A default-constructed json is null, which has no "data" to look into; both calls must report
    // that by returning false.
    EXPECT_FALSE(card.assign(json()));
    EXPECT_FALSE(card.assignCACert(json()));
}

TEST(CardData, CACertificatesComeFromTheProviderNode) {
    CardData card;
    ASSERT_TRUE(card.assignCACert(readResult("/providers/StandIn", CardNodes::provider({11, 12}))));
    ASSERT_EQ(card.caCertificates.size(), 2u);
    EXPECT_EQ(card.caCertificates[0].id, "011");
    EXPECT_EQ(card.caCertificates[0].label, "CA 11");
    EXPECT_EQ(card.caCertificates[0].value, CardNodes::bytes(700, 11));
    EXPECT_EQ(card.caCertificates[1].value, CardNodes::bytes(700, 12));

    // A fresh object, so that the emptiness check below isn't met by certificates left from the
    // first part.
    CardData withoutCertificates;
    EXPECT_FALSE(withoutCertificates.assignCACert(readResult("/providers/P", {{"name", "P"}})));
    EXPECT_TRUE(withoutCertificates.caCertificates.empty());
    // The list is present this time, but its entry carries only an id and a label and no
    // certificate content, which is refused as well.
    EXPECT_FALSE(withoutCertificates.assignCACert(
        readResult("/providers/P", {{"certificates", {{{"id", "01"}, {"label", "x"}}}}})));
}

}  // namespace
