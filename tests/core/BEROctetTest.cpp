/*
 * Checks how BEROctet decodes, edits and encodes BER elements, against hand-written hex. Input
 * goes through testhex::bytes into an element, and results come back as hex or text to compare.
 * Refusals run inside failure(), whose string must equal the expected error word; an empty string
 * stands for no error. Several tests are tables run by one loop, so a new case there is one more
 * row.
 */
#include <gtest/gtest.h>

#include "FailureText.h"
#include "HexBytes.h"
#include "core/BEROctet.h"

using Bytes = BEROctet::Bytes;

namespace {

std::string hexOf(const Bytes& bytes) { return testhex::hex(bytes); }

// depth SEQUENCE headers around an empty SEQUENCE at the bottom, with definite lengths.
Bytes nested(std::size_t depth) {
    // Built from the inside out, since a header needs the size of what it wraps. Depth 3 starts at
    // inner = 2 for the bottom 30 00, adds 30 02 and then 30 04, and comes out as 30 04 30 02 30
    // 00.
    std::vector<Bytes> headers;  // innermost first
    std::size_t inner = 2;
    for (std::size_t level = 1; level < depth; ++level) {
        Bytes header{0x30};
        const Bytes length = BEROctet::LengthOctets(static_cast<std::uint32_t>(inner));
        header.insert(header.end(), length.begin(), length.end());
        inner += header.size();
        headers.push_back(header);
    }
    Bytes out;
    for (auto h = headers.rbegin(); h != headers.rend(); ++h) out.insert(out.end(), h->begin(), h->end());
    out.insert(out.end(), {0x30, 0x00});
    return out;
}

}  // namespace

TEST(BEROctet, DecodesElementShapes) {
    const BEROctet empty(testhex::bytes("3000"));
    EXPECT_EQ(empty.Class(), UniversalClass);
    EXPECT_TRUE(empty.Constructed());
    EXPECT_EQ(empty.Tag(), 16u);
    EXPECT_TRUE(empty.SubOctetList().empty());

    const BEROctet null(testhex::bytes("0500"));
    EXPECT_FALSE(null.Constructed());
    EXPECT_TRUE(null.Data().empty());
    EXPECT_EQ(failure([&] { null.SubOctetList(); }), "BERInconsistentOperation");

    // The trailing FF lies beyond the three announced content bytes; it is neither refused nor
    // part of Octet().
    const BEROctet sequence(testhex::bytes("30030201 05FF"));
    ASSERT_EQ(sequence.SubOctetList().size(), 1u);
    EXPECT_EQ(sequence.SubOctetList()[0]->Tag(), 2u);
    EXPECT_EQ(hexOf(sequence.SubOctetList()[0]->Data()), "05");
    EXPECT_EQ(hexOf(sequence.Octet()), "3003020105");
    EXPECT_FALSE(sequence.Modified());

    // 9F has its five low bits set, so the tag follows in groups of seven bits: 81 00 is 1 * 128 +
    // 0 = 128. The last 00 is the length.
    const BEROctet highTag(testhex::bytes("9F810000"));
    EXPECT_EQ(highTag.Class(), ContextSpecificClass);
    EXPECT_FALSE(highTag.Constructed());
    EXPECT_EQ(highTag.Tag(), 128u);
    EXPECT_EQ(hexOf(BEROctet::IdentOctets(ContextSpecificClass, false, 128)), "9f8100");

    const BEROctet zeroPaddedLength(testhex::bytes("04840000000141"));
    EXPECT_EQ(hexOf(zeroPaddedLength.Data()), "41");
}

TEST(BEROctet, KeepsReceivedBytesUntilModified) {
    BEROctet octetString(testhex::bytes("048103414243"));
    EXPECT_EQ(hexOf(octetString.Octet()), "048103414243");
    // Setting the value drops the received encoding even though the bytes are the same: length 81
    // 03 becomes the shortest form, 03.
    octetString.Data(testhex::bytes("414243"));
    EXPECT_EQ(hexOf(octetString.Octet()), "0403414243");

    // A changed child re-encodes its parents; untouched siblings keep their received bytes.
    BEROctet sequence(testhex::bytes("3009 048103414243 020101"));
    sequence.SubOctetList()[1]->Data(testhex::bytes("02"));
    EXPECT_TRUE(sequence.Modified());
    EXPECT_EQ(hexOf(sequence.Octet()), "3009048103414243020102");

    // A copy has children of its own, so changing the original's child to 03 leaves 02 in the
    // copy.
    const BEROctet copy(sequence);
    sequence.SubOctetList()[1]->Data(testhex::bytes("03"));
    EXPECT_EQ(hexOf(copy.Octet()), "3009048103414243020102");
}

TEST(BEROctet, RejectsMalformedInputWithItsWord) {
    // A length must fit what is there: 30050201 announces five bytes and has two, and in 3004 0203
    // 0101 the child wants three where its parent has two left. Six tag groups starting with 90
    // put a bit at position 39, beyond 32 bits.
    const struct {
        const char* input;
        const char* word;
    } cases[] = {
        {"", "BEREmptyOctet"},
        {"048480000000", "BERDataOverflow"},
        {"3080", "BERUnexpectedIndefiniteLength"},
        {"30050201", "BERInconsistentDataLength"},
        {"1F", "BERUnexpectedEndOfOctet"},
        {"1F81", "BERUnexpectedEndOfOctet"},
        {"04", "BERUnexpectedEndOfOctet"},
        {"0482 01", "BERUnexpectedEndOfOctet"},
        {"1F908080808000 00", "BERTagValueOverflow"},
        {"3004 0203 0101", "BERInconsistentDataLength"},  // a child running past its parent
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { BEROctet element(testhex::bytes(c.input)); }), c.word) << c.input;
    }
    // The largest tag number that fits 32 bits still decodes.
    EXPECT_EQ(BEROctet(testhex::bytes("1F8FFFFFFF7F00")).Tag(), 0xFFFFFFFFu);
}

// The limit is inclusive: MaxNesting levels decode and one more is refused. Decode on an existing
// element has to keep the same limit as the constructor.
TEST(BEROctet, LimitsNestingDepth) {
    EXPECT_EQ(failure([] { BEROctet element(nested(BEROctet::MaxNesting)); }), "");
    EXPECT_EQ(failure([] { BEROctet element(nested(BEROctet::MaxNesting + 1)); }), "BERNestingTooDeep");
    EXPECT_EQ(failure([] { BEROctet element(nested(100000)); }), "BERNestingTooDeep");

    BEROctet element(testhex::bytes("0500"));
    EXPECT_EQ(failure([&] { element.Decode(nested(100000)); }), "BERNestingTooDeep");
}

TEST(BEROctet, ObjectIdentifiersToAndFromText) {
    // The first subidentifier carries two numbers as 40 * first + second: 55 hex is 85, so "2 5".
    // Under 2 the second number may pass 39: 88 37 is 8 * 128 + 55 = 1079, and 1079 - 80 = 999.
    const struct {
        const char* input;
        const char* text;
    } reads[] = {
        {"0603551D13", "2 5 29 19"}, {"06062A864886F70D", "1 2 840 113549"}, {"06028837", "2 999"},
        {"060100", "0 0"},           {"06058FFFFFFF7F", "2 4294967215"},
    };
    for (const auto& r : reads) EXPECT_EQ(BEROctet(testhex::bytes(r.input)).ObjectID(), r.text) << r.input;

    // 81 at the end still announces another byte. 90 80 80 80 00 is 16 * 2^28 = 2^32, one past the
    // 32-bit range. The last two rows show that both tag and class must match: 04 is another tag,
    // 46 another class.
    const struct {
        const char* input;
        const char* word;
    } badReads[] = {
        {"06025581", "BERUnexpectedEndOfOctet"},
        {"0600", "BEREmptyOctet"},
        {"0606 2A 9080808000", "BEROIDSubIdentifierOverflow"},
        {"0403 550403", "BERInconsistentOperation"},
        {"4603 550403", "BERInconsistentOperation"},
    };
    for (const auto& b : badReads)
        EXPECT_EQ(failure([&] { BEROctet(testhex::bytes(b.input)).ObjectID(); }), b.word) << b.input;

    // Tag 0 of the universal class counts as not yet chosen, so storing an identifier makes it 6.
    BEROctet stored(UniversalClass, false, 0);
    stored.ObjectID("1 2 840 113549");
    EXPECT_EQ(stored.Tag(), 6u);
    EXPECT_EQ(hexOf(stored.Data()), "2a864886f70d");
    EXPECT_EQ(stored.ObjectID(), "1 2 840 113549");

    // Runs of blanks count as one separator, and text from the first non-number on is dropped once
    // two numbers have been read. The range applies to the combined value: 4294967215 + 80 is 2^32
    // - 1 and fits, one more does not. Under 1 the second number ends at 39.
    const struct {
        const char* text;
        const char* word;
        const char* data;
    } writes[] = {
        {"2  5   4 3", "", "550403"},
        {"1 2 x 4", "", "2a"},
        {"2 4294967215", "", "8fffffff7f"},
        {"3 1", "BERIllegalObjectIdentifier", ""},
        {"1 40", "BERIllegalObjectIdentifier", ""},
        {"1", "BERIllegalObjectIdentifier", ""},
        {"a b", "BERIllegalObjectIdentifier", ""},
        {"2 4294967216", "BERDataOverflow", ""},
        {"1 2 4294967296", "BERDataOverflow", ""},
    };
    for (const auto& w : writes) {
        BEROctet element(UniversalClass, false, 6);
        EXPECT_EQ(failure([&] { element.ObjectID(w.text); }), w.word) << w.text;
        if (*w.word == '\0') {
            EXPECT_EQ(hexOf(element.Data()), w.data) << w.text;
        }
    }
    EXPECT_EQ(failure([] { BEROctet(UniversalClass, false, 4).ObjectID("1 2"); }),
              "BERInconsistentOperation");
    // Outside the universal class, tag 0 is not open to becoming an object identifier.
    EXPECT_EQ(failure([] { BEROctet(ContextSpecificClass, false, 0).ObjectID("1 2"); }),
              "BERInconsistentOperation");
}

TEST(BEROctet, TimesToAndFromText) {
    // Tag 17 hex has a two-digit year: 49 reads as 2049 and 50 as 1950. Tag 18 hex has all four
    // digits. Forms without seconds or with an offset such as +0100 are refused by their length.
    const struct {
        const char* input;
        const char* text;
        const char* word;
    } reads[] = {
        {"170D 3439303130313030303030305A", "20490101000000", ""},
        {"170D 3530303130313030303030305A", "19500101000000", ""},
        {"180F 32303530303130313030303030305A", "20500101000000", ""},
        {"170B 343930313031303030305A", "", "BERInconsistentDataLength"},
        {"1711 3439303130313030303030302B30313030", "", "BERInconsistentDataLength"},
        {"170D 5858303130313030303030305A", "", "FormatDecodingError"},
        {"0403 414243", "", "BERInconsistentOperation"},
    };
    for (const auto& r : reads) {
        std::string text;
        EXPECT_EQ(failure([&] { text = BEROctet(testhex::bytes(r.input)).Time(); }), r.word) << r.input;
        EXPECT_EQ(text, r.text) << r.input;
    }

    // With tag 0 the year picks the type: 1950 to 2049 gives tag 23 and a two-digit year, 2050
    // gives tag 24 and four digits, and 1949 is refused. The text must be exactly 14 digits. For
    // refused rows the stored columns are not compared.
    const struct {
        std::uint32_t tag;
        const char* text;
        const char* word;
        std::uint32_t storedTag;
        const char* stored;
    } writes[] = {
        {0, "19500101000000", "", 23, "500101000000Z"},
        {0, "20491231235959", "", 23, "491231235959Z"},
        {0, "20500101000000", "", 24, "20500101000000Z"},
        {0, "19491231235959", "IllegalParameter", 0, ""},
        {0, "2049123123595", "IllegalParameter", 0, ""},
        {0, "204912312359590", "IllegalParameter", 0, ""},
        {0, "YYYY1231235959", "IllegalParameter", 0, ""},
        {23, "20600101000000", "", 23, "600101000000Z"},  // an explicit tag stays
        {4, "20200101000000", "BERInconsistentOperation", 4, ""},
    };
    for (const auto& w : writes) {
        BEROctet element(UniversalClass, false, w.tag);
        EXPECT_EQ(failure([&] { element.Time(w.text); }), w.word) << w.text;
        if (*w.word == '\0') {
            EXPECT_EQ(element.Tag(), w.storedTag) << w.text;
            const Bytes data = element.Data();
            EXPECT_EQ(std::string(data.begin(), data.end()), w.stored) << w.text;
        }
    }
}

TEST(BEROctet, EncodesBuiltElements) {
    EXPECT_EQ(hexOf(BEROctet().Octet()), "0000");

    // The last argument false asks for indefinite length: 80 in place of a length, and 0000 after
    // the content. The decoder itself refuses this form.
    BEROctet indefinite(ContextSpecificClass, true, 3, false);
    indefinite.Insert(BEROctet(testhex::bytes("020105")));
    EXPECT_EQ(hexOf(indefinite.Octet()),
              "a380020105"
              "0000");

    // Tag 31 is the first that needs the long form, DF then 1F. 300 is 012C hex, giving 82 01 2c,
    // so the header is five bytes.
    BEROctet longValue(PrivateClass, false, 31);
    longValue.Data(Bytes(300, 0xAB));
    const Bytes encoded = longValue.Octet();
    EXPECT_EQ(hexOf(Bytes(encoded.begin(), encoded.begin() + 5)), "df1f82012c");
    EXPECT_EQ(BEROctet(encoded).Data(), Bytes(300, 0xAB));

    // Up to 127 the length is one octet; above that, 80 hex plus a count comes before the fewest
    // octets that hold it.
    const struct {
        std::uint32_t length;
        const char* octets;
    } lengths[] = {{0, "00"}, {127, "7f"}, {128, "8180"}, {256, "820100"}, {0x1000000, "8401000000"}};
    for (const auto& l : lengths) EXPECT_EQ(hexOf(BEROctet::LengthOctets(l.length)), l.octets);

    EXPECT_EQ(failure([] { BEROctet(UniversalClass, false, 4, false); }), "BERPrimitiveIndefiniteLength");
    EXPECT_EQ(failure([] { BEROctet::IdentOctets(static_cast<TagClass>(4), false, 1); }), "BERIllegalClass");
    EXPECT_EQ(failure([] { BEROctet(UniversalClass, true, 16).Data(Bytes{1}); }), "BERInconsistentOperation");
    EXPECT_EQ(failure([] { BEROctet(UniversalClass, false, 4).Insert(BEROctet()); }),
              "BERInconsistentOperation");
}

TEST(BEROctet, SearchesForObjectIdentifiers) {
    // Two extensions: basicConstraints with a critical flag, then keyUsage without.
    const BEROctet extensions(
        testhex::bytes("A31C 301A"
                       "300F 0603551D13 0101FF 0405 30030101FF"
                       "3007 0603551D0F 0400"));
    // SearchOID yields the element directly holding the identifier, SearchOIDNext the element
    // following it. Both append, so two searches share one vector.
    std::vector<const BEROctet*> found;
    extensions.SearchOID("2 5 29 19", found);
    extensions.SearchOID("2 5 29 15", found);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(hexOf(found[0]->Octet()), "300f0603551d130101ff040530030101ff");
    EXPECT_EQ(hexOf(found[1]->Octet()), "30070603551d0f0400");

    std::vector<const BEROctet*> next;
    extensions.SearchOIDNext("2 5 29 19", next);
    extensions.SearchOIDNext("2 5 29 15", next);
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(hexOf(next[0]->Octet()), "0101ff");
    EXPECT_EQ(hexOf(next[1]->Octet()), "0400");

    std::vector<const BEROctet*> none;
    // An identifier with no element after it gives no result and no error.
    BEROctet(testhex::bytes("3005 0603551D13")).SearchOIDNext("2 5 29 19", none);
    extensions.SearchOID("2 5 29 37", none);
    EXPECT_TRUE(none.empty());

    // A malformed identifier met on the way raises its word instead of passing as no match.
    EXPECT_EQ(failure([] {
                  std::vector<const BEROctet*> result;
                  BEROctet(testhex::bytes("3004 06025581")).SearchOID("2 5", result);
              }),
              "BERUnexpectedEndOfOctet");
}
