/*
 * Checks how JSON bodies turn into the tavrel types and back: which members may be absent, null or
 * of another kind, which defects empty one optional member, and which refuse the whole body. Most
 * tests pass literal text through readAs, which parses and converts in one step, and then look at
 * the members that came out. The write direction is checked by turning a value back into json. The
 * tests share no changing state, so they can run in any order. The last test leaves JSON aside and
 * checks the path element of each transaction kind.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <stdexcept>

#include "Corvant/tavrel/TavrelTypes.h"

using nlohmann::json;
using namespace tavrel;

namespace {

// The typed read the request layer does; nullopt when the JSON library refuses the body.
template <typename T>
std::optional<T> readAs(const std::string& text) {
    // Malformed text and a failed conversion both throw types derived from json::exception, so
    // they look alike to the caller. An exception of another type is not caught here and fails the
    // test.
    try {
        return json::parse(text).get<T>();
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// A complete entry, placed beside a broken one so that the failure of the list can come only from
// the other entry.
const char* const cert = R"({"id":"c1","label":"L","useCounter":3,"value":"QUJD","certificateType":1})";

}  // namespace

TEST(TavrelTypesTest, SignRequestWritesOnlyWhatIsSet) {
    SignRequestData request;
    request.signatures.push_back(SignSpec{std::nullopt, std::nullopt, CryptoMechanism{64}, "AAAA"});
    // The two empty members must leave no key behind, not even one with null. Comparing exact text
    // works because dump() writes no spaces and the object keeps its keys sorted.
    EXPECT_EQ(json(request).dump(), R"({"signatures":[{"algorithm":64,"inputData":"AAAA"}]})");
}

TEST(TavrelTypesTest, NullKeyIdReadsEmptyAndIsLeftOutOnWrite) {
    const auto data = readAs<CertData>(R"({"id":"c1","label":"L","useCounter":3,"value":"QUJD",)"
                                       R"("certificateType":1,"keyID":null,"supportedAlgorithms":[64,65]})");
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->keyID);
    EXPECT_FALSE(data->supportedAlgorithms);  // one number expected, a list is tolerated as absent
    const json written = *data;
    // contains() is also true for a member that holds null, so this shows that the null from the
    // input is not written back.
    EXPECT_FALSE(written.contains("keyID"));
    EXPECT_FALSE(written.contains("supportedAlgorithms"));
    EXPECT_EQ(written.at("useCounter"), 3);

    // The same body with a single number, which shows that the list above was the reason for the
    // empty member.
    const auto single = readAs<CertData>(R"({"id":"c1","label":"L","useCounter":3,"value":"QUJD",)"
                                         R"("certificateType":1,"keyID":"k1","supportedAlgorithms":67})");
    ASSERT_TRUE(single);
    EXPECT_EQ(single->supportedAlgorithms, CryptoMechanism{67});
    EXPECT_EQ(single->keyID, "k1");
    EXPECT_EQ(json(*single).at("keyID"), "k1");
}

TEST(TavrelTypesTest, BrokenCertificateEmptiesTolerantListButFailsRequiredList) {
    // The second entry has no "value". The good first entry is not kept on its own: one bad entry
    // empties the whole list, while the members around it still read.
    const auto account = readAs<AccountData>(
        R"({"id":"adt-1","state":4,"label":"Konto","changeCounter":7,"accountID":"a1","supportedAlgorithms":[64,67],)"
        R"("certificates":[)" +
        std::string(cert) + R"(,{"id":"c2","label":"L","useCounter":1,"certificateType":1}]})");
    ASSERT_TRUE(account);
    EXPECT_FALSE(account->certificates);
    EXPECT_EQ(account->id, "adt-1");
    EXPECT_EQ(account->state, TransactionState::Done);
    EXPECT_EQ(account->label, "Konto");
    EXPECT_EQ(account->changeCounter, 7u);
    EXPECT_EQ(account->accountID, "a1");
    EXPECT_EQ(account->supportedAlgorithms,
              (std::vector<CryptoMechanism>{CryptoMechanism{64}, CryptoMechanism{67}}));

    // Here the entry lacks "label" and the list is required, so the body is refused. The next body
    // differs only by that label and converts.
    EXPECT_FALSE(readAs<CACertsData>(
        R"({"revision":1,"certificates":[{"id":"x","certificateType":0,"value":"QUJD"}]})"));
    EXPECT_TRUE(readAs<CACertsData>(
        R"({"revision":1,"certificates":[{"id":"x","label":"CA","certificateType":0,"value":"QUJD"}]})"));
}

TEST(TavrelTypesTest, SignatureErrorCodeAcceptsNumbersAndDecimalText) {
    struct Case {
        const char* errorCode;
        std::optional<std::uint64_t> expected;
    };
    // Text is read up to the first character that is no digit, after leading spaces and a sign, so
    // "12abc" gives 12. A minus sign wraps round in 64 bits, so "-1" gives the largest value.
    const Case cases[] = {
        {R"("12")", 12u},    {R"("12abc")", 12u},
        {R"("  +12")", 12u}, {R"("-1")", std::numeric_limits<std::uint64_t>::max()},
        {"12", 12u},         {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        // The row's text goes in unquoted, so a row that means JSON text brings its own quotes.
        // The algorithm is text too, which checks in each round that "64" reads like 64.
        const auto resp =
            readAs<SignResp>(std::string(R"({"id":"1","keyID":"k","algorithm":"64","inputData":"AA",)") +
                             R"("errorCode":)" + c.errorCode + "}");
        ASSERT_TRUE(resp) << c.errorCode;
        EXPECT_EQ(resp->errorCode, c.expected) << c.errorCode;
        EXPECT_EQ(resp->algorithm, CryptoMechanism{64}) << c.errorCode;
    }
    // Text without a leading number is an error, unlike null, which reads as absent.
    EXPECT_FALSE(
        readAs<SignResp>(R"({"id":"1","keyID":"k","algorithm":64,"inputData":"AA","errorCode":"x"})"));
    // 99999999999 is above 4294967295, the largest 32-bit value, and is refused although the
    // member holds 64 bits.
    EXPECT_FALSE(readAs<SignResp>(
        R"({"id":"1","keyID":"k","algorithm":64,"inputData":"AA","errorCode":"99999999999"})"));
}

TEST(TavrelTypesTest, UnreadableSignatureEntryEmptiesTheListOnly) {
    // Text without digits, null and a boolean each make the only entry unreadable; the id and
    // state outside the list must survive.
    for (const char* algorithm : {R"("abc")", "null", "true"}) {
        const auto signs =
            readAs<SignsData>(std::string(R"({"id":"st-1","state":4,"signatures":[{"id":"1","keyID":"k",)") +
                              R"("inputData":"AA","value":"Zg==","algorithm":)" + algorithm + "}]}");
        ASSERT_TRUE(signs) << algorithm;
        EXPECT_FALSE(signs->signatures) << algorithm;
        EXPECT_EQ(signs->id, "st-1");
        EXPECT_EQ(signs->state, TransactionState::Done);
    }
    const auto signs = readAs<SignsData>(R"({"id":"st-1","state":1,"signatures":null})");
    ASSERT_TRUE(signs);
    EXPECT_FALSE(signs->signatures);
}

// Each body is read as one type; `accepted` says whether the whole body converts.
TEST(TavrelTypesTest, AcceptsOrRefusesWholeBodies) {
    using Reader = std::function<bool(const std::string&)>;
    // Each reader drops the value and keeps only whether the conversion worked, so different types
    // fit in one table.
    const Reader accountStatus = [](const std::string& t) { return readAs<AccountStatus>(t).has_value(); };
    const Reader accountData = [](const std::string& t) { return readAs<AccountData>(t).has_value(); };
    const Reader signsData = [](const std::string& t) { return readAs<SignsData>(t).has_value(); };
    const Reader signSpec = [](const std::string& t) { return readAs<SignSpec>(t).has_value(); };
    struct Case {
        const char* what;
        const Reader& read;
        std::string body;
        bool accepted;
    };
    // Numbers with a fraction are accepted, but a value outside the target's range is not.
    // 4294967300 is 2^32 + 4, so cutting it to 32 bits would give 4, the number of Done; the
    // refusal prevents that. Text is refused for a top-level errorCode, though the errorCode of a
    // single signature accepts it.
    const Case cases[] = {
        {"changeCounter as text", accountStatus, R"({"changeCounter":"5","caCertificatesRevision":1})",
         false},
        {"changeCounter true", accountStatus, R"({"changeCounter":true,"caCertificatesRevision":1})", false},
        {"changeCounter 1e300", accountStatus, R"({"changeCounter":1e300,"caCertificatesRevision":1})",
         false},
        {"changeCounter null", accountStatus, R"({"changeCounter":null,"caCertificatesRevision":1})", false},
        {"changeCounter 5.9", accountStatus, R"({"changeCounter":5.9,"caCertificatesRevision":1})", true},
        {"state beyond 32 bits", accountData, R"({"id":"a","state":4294967300})", false},
        {"state 4.5", accountData, R"({"id":"a","state":4.5})", true},
        {"state -2147483648", accountData, R"({"id":"a","state":-2147483648})", true},
        {"top-level errorCode as text", accountData, R"({"id":"a","state":5,"errorCode":"12"})", false},
        {"top-level errorCode as text", signsData, R"({"id":"a","state":5,"errorCode":"12"})", false},
        {"top-level errorCode null", signsData, R"({"id":"a","state":5,"errorCode":null})", true},
        {"sign algorithm true", signSpec, R"({"algorithm":true,"inputData":"AA"})", false},
        {"sign algorithm 64", signSpec, R"({"algorithm":64,"inputData":"AA"})", true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.read(c.body), c.accepted) << c.what;

    // The fraction is cut off, not rounded: 5.9 becomes 5 and 4.5 becomes 4.
    const auto status = readAs<AccountStatus>(R"({"changeCounter":5.9,"caCertificatesRevision":1})");
    EXPECT_EQ(status->changeCounter, 5u);
    EXPECT_EQ(readAs<AccountData>(R"({"id":"a","state":4.5})")->state, TransactionState::Done);
}

TEST(TavrelTypesTest, NonObjectAnswersFailEveryTypeButTransactionInfo) {
    // Both bodies are valid JSON, so a refusal comes from the conversion and not from the parser.
    for (const char* body : {"[]", R"("text")"}) {
        EXPECT_FALSE(readAs<QuilloraInfo>(body)) << body;
        EXPECT_FALSE(readAs<CACertsData>(body)) << body;
        EXPECT_FALSE(readAs<AccountStatus>(body)) << body;
        EXPECT_FALSE(readAs<DataTransaction>(body)) << body;
        EXPECT_FALSE(readAs<AccountData>(body)) << body;
        EXPECT_FALSE(readAs<SignRequestData>(body)) << body;
        EXPECT_FALSE(readAs<SignTransaction>(body)) << body;
        EXPECT_FALSE(readAs<SignsData>(body)) << body;
        EXPECT_FALSE(readAs<CertData>(body)) << body;
        EXPECT_TRUE(readAs<TransactionInfo>(body)) << body;
    }
}

TEST(TavrelTypesTest, PathElementNamesBothKindsAndRefusesOthers) {
    EXPECT_EQ(pathElement(TransactionKind::AccountData), "account-data-transactions");
    EXPECT_EQ(pathElement(TransactionKind::Sign), "sign-transactions");
    try {
        // 2 is neither of the kinds checked above, and must throw instead of yielding some path.
        pathElement(TransactionKind{2});
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "TransactionKind");
    }
}
