/*
 * Checks how a profile turns the algorithm numbers on a card into the PKCS#11 mechanisms it
 * offers, and which fixed settings it reports. The tests build a card with cardWith, construct a
 * ProfileTavrel from it and query that profile. Refusals arrive as exceptions, which resultOf
 * converts to return values so that success and failure can stand in one comparison. The expected
 * lists are compared element by element, so their order matters as much as their content.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "P11/profile/ProfileTavrel.h"
#include "RepoClient/CardData.h"
#include "core/Pkcs11Exception.h"

namespace {

using pkcs11::ProfileTavrel;
using Mechanisms = std::vector<CK_MECHANISM_TYPE>;

CardData cardWith(const std::vector<std::int32_t>& algorithms) {
    CardData card;
    for (const std::int32_t algorithm : algorithms) {
        card.supportedAlgorithms.push_back(tavrel::CryptoMechanism{algorithm});
    }
    // The two lengths differ, so a swapped minimum and maximum would show up in the mechanism
    // information.
    card.minKeyLength = 2048;
    card.maxKeyLength = 4096;
    return card;
}

// The return value a profile call fails with, or CKR_OK when it succeeds.
CK_RV resultOf(const std::function<void()>& call) {
    // Only Pkcs11Exception becomes a return value; an exception of another type leaves this
    // function and fails the test.
    try {
        call();
    } catch (const pkcs11::Pkcs11Exception& e) {
        return e.getError();
    }
    return CKR_OK;
}

// Makes both calls of the list query: the null pointer asks for the count alone, then a vector of
// that size takes the entries. With an empty list data() may itself be null, which turns the
// second call into another count query and still leaves zero.
Mechanisms listOf(const ProfileTavrel& profile) {
    CK_ULONG count = 0;
    profile.getMechanismList(nullptr, &count);
    Mechanisms list(count);
    profile.getMechanismList(list.data(), &count);
    EXPECT_EQ(count, list.size());
    return list;
}

struct ListCase {
    std::vector<std::int32_t> supported;
    Mechanisms expected;
};

}  // namespace

// Signature algorithms bring their companions along: 0x42 alone yields 0x1, itself and the digest
// 0x270, while 0x41 and 0x44 yield nothing. In the last case 0x1 stands before the widened -2, so
// the list is not one overall sort: the added mechanism comes ahead of the card's own sorted
// values.
TEST(ProfileTavrel, MechanismListFollowsTheCardsAlgorithms) {
    // Inverting 1 in the unsigned type gives the bit pattern of -2 extended to the full width of
    // CK_MECHANISM_TYPE, whatever that width is.
    const CK_MECHANISM_TYPE minusTwo = ~CK_MECHANISM_TYPE{1};
    const std::vector<ListCase> cases{
        {{0x43, 0x40, 0x45, 0x41}, {0x1, 0xD, 0x40, 0x43, 0x45, 0x250, 0x270}},
        {{0x42}, {0x1, 0x42, 0x270}},
        {{0x45, 0x43}, {0xD, 0x43, 0x45, 0x250, 0x270}},
        {{0x41, 0x44}, {}},
        {{}, {}},
        // A mechanism the card lists itself, or lists twice, is reported once, at its first place.
        {{0x40, 0x1}, {0x1, 0x40, 0x250}},
        {{0x40, 0x40}, {0x1, 0x40, 0x250}},
        {{0xD, 0x43}, {0xD, 0x43, 0x250}},
        {{0x1, 0x40, 0xD}, {0x1, 0xD, 0x40, 0x250}},
        {{0x250, 0x40}, {0x1, 0x40, 0x250}},
        // Other values pass through, sorted as signed numbers and widened with their sign.
        {{0x40, 0x5}, {0x1, 0x5, 0x40, 0x250}},
        {{0x40, -2}, {0x1, minusTwo, 0x40, 0x250}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.supported));
        const CardData card = cardWith(c.supported);
        // Comparing with this copy afterwards shows that sorting and dropping duplicates leave the
        // card's own list in its given order.
        const CardData before = card;
        const ProfileTavrel profile(card);

        EXPECT_EQ(listOf(profile), c.expected);
        EXPECT_EQ(card.supportedAlgorithms, before.supportedAlgorithms);
    }
}

TEST(ProfileTavrel, SignatureEntriesCarryTheKeyLengthsAndDigestsOnlyTheirFlag) {
    const CardData card = cardWith({0x43, 0x40, 0x45, 0x41});
    const ProfileTavrel profile(card);

    for (const CK_MECHANISM_TYPE type : listOf(profile)) {
        SCOPED_TRACE(type);
        // Starting from ones proves that the zero lengths expected for digests are written and not
        // merely left over.
        CK_MECHANISM_INFO info{1, 1, 1};
        ASSERT_EQ(resultOf([&] { profile.getMechanismInfo(type, &info); }), CKR_OK);
        const bool digest = type == CKM_SHA256 || type == CKM_SHA512;
        EXPECT_EQ(info.ulMinKeySize, digest ? 0u : 2048u);
        EXPECT_EQ(info.ulMaxKeySize, digest ? 0u : 4096u);
        EXPECT_EQ(info.flags, digest ? CKF_DIGEST : CKF_HW | CKF_SIGN);
    }

    // The card lists 0x41, which is CKM_SHA384_RSA_PKCS, but the profile leaves it out, so the
    // query is refused and the caller's structure keeps its values.
    CK_MECHANISM_INFO untouched{1, 2, 3};
    EXPECT_EQ(resultOf([&] { profile.getMechanismInfo(CKM_SHA384_RSA_PKCS, &untouched); }),
              CKR_MECHANISM_INVALID);
    EXPECT_EQ(untouched.flags, 3u);
    EXPECT_EQ(resultOf([&] { profile.getMechanismInfo(CKM_SHA256_RSA_PKCS, nullptr); }), CKR_ARGUMENTS_BAD);
    // This lookup answers an unknown mechanism with a null pointer instead of an exception, so its
    // callers have to test the result.
    EXPECT_EQ(profile.getMechInfo(CKM_SHA384_RSA_PKCS), nullptr);
}

TEST(ProfileTavrel, MechanismListAnswersTheTwoCallProtocol) {
    const CardData card = cardWith({0x43, 0x40, 0x45});
    const ProfileTavrel profile(card);
    const Mechanisms expected{0x1, 0xD, 0x40, 0x43, 0x45, 0x250, 0x270};
    const CK_ULONG n = expected.size();

    CK_ULONG count = 0;
    EXPECT_EQ(resultOf([&] { profile.getMechanismList(nullptr, &count); }), CKR_OK);
    EXPECT_EQ(count, n);

    // Room for exactly seven entries and for ten both succeed, and in both cases the count comes
    // back as seven, the number written.
    for (const CK_ULONG room : {n, n + 3}) {
        SCOPED_TRACE(room);
        Mechanisms list(room, 0xEE);
        count = room;
        EXPECT_EQ(resultOf([&] { profile.getMechanismList(list.data(), &count); }), CKR_OK);
        EXPECT_EQ(count, n);
        EXPECT_EQ(Mechanisms(list.begin(), list.begin() + n), expected);
    }

    // With room for six the call fails, reports the seven entries needed and writes none, so a
    // caller can enlarge its buffer and try again.
    Mechanisms shortList(n - 1, 0xEE);
    count = n - 1;
    EXPECT_EQ(resultOf([&] { profile.getMechanismList(shortList.data(), &count); }), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, n);
    EXPECT_EQ(shortList, Mechanisms(n - 1, 0xEE));
}

// The check passes only if the mechanism is offered and carries the required flag. CKM_SHA256 is
// offered here because 0x40 brings it along, yet it has the digest flag alone and is refused for
// signing.
TEST(ProfileTavrel, OnlySigningPassesTheMechanismCheck) {
    const CardData card = cardWith({0x40, 0x41});
    const ProfileTavrel profile(card);
    const struct {
        CK_MECHANISM_TYPE type;
        CK_FLAGS required;
        CK_RV expected;
    } cases[]{
        {CKM_SHA256_RSA_PKCS, CKF_SIGN, CKR_OK},
        {CKM_RSA_PKCS, CKF_SIGN, CKR_OK},
        {CKM_SHA256_RSA_PKCS, CKF_VERIFY, CKR_MECHANISM_INVALID},
        {CKM_RSA_PKCS, CKF_ENCRYPT, CKR_MECHANISM_INVALID},
        {CKM_RSA_PKCS, CKF_DECRYPT, CKR_MECHANISM_INVALID},
        {CKM_SHA256, CKF_SIGN, CKR_MECHANISM_INVALID},
        {CKM_SHA384_RSA_PKCS, CKF_SIGN, CKR_MECHANISM_INVALID},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.type << " with " << c.required);
        EXPECT_EQ(resultOf([&] { profile.isValidMechanism(c.type, c.required); }), c.expected);
    }
}

TEST(ProfileTavrel, SettingsOfTheServiceCard) {
    const CardData card = cardWith({0x40});
    const ProfileTavrel profile(card);

    EXPECT_EQ(profile.TokenLabel(), "Tavrel Token");
    EXPECT_TRUE(profile.IsQualifiedToken());
    EXPECT_EQ(profile.GetPinRole(), 0);
    EXPECT_EQ(profile.GetPukRole(), 0);
    // Both RSA lengths are 2048 although the card allows keys up to 4096, so these settings do not
    // follow the card's range.
    EXPECT_EQ(profile.getMinLengthKeyRSA(), 2048u);
    EXPECT_EQ(profile.getMaxLengthKeyRSA(), 2048u);

    using Accessor = const std::string& (pkcs11::Pkcs11Profile::*)() const;
    // The accessors share one signature, so a table of member pointers covers them in one loop.
    // Each has to throw, since the profile has no such path or prefix to give.
    for (const Accessor accessor :
         {&pkcs11::Pkcs11Profile::Pkcs11Path, &pkcs11::Pkcs11Profile::Pkcs11PrivatePath,
          &pkcs11::Pkcs11Profile::TokenInfoPath, &pkcs11::Pkcs11Profile::DataPrefix,
          &pkcs11::Pkcs11Profile::PublicKeyPrefix, &pkcs11::Pkcs11Profile::PrivateKeyPrefix,
          &pkcs11::Pkcs11Profile::PublicObjectPrefix, &pkcs11::Pkcs11Profile::PrivateObjectPrefix,
          &pkcs11::Pkcs11Profile::RootCertPrefix}) {
        EXPECT_THROW((profile.*accessor)(), std::out_of_range);
    }
}

TEST(ProfileTavrel, RolesMapToCardPinReferences) {
    const CardData card = cardWith({});
    const ProfileTavrel profile(card);
    // The references are not computed from the role by one formula: 1 gives 0x81 and 4 gives 0x83,
    // while 49 is 0x31 and so maps to itself.
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> mapped{{1, 0x81},  {4, 0x83},  {8, 0x84},
                                                                    {16, 0x85}, {32, 0x86}, {49, 0x31}};
    for (const auto& [role, pin] : mapped) {
        EXPECT_EQ(profile.MapRoleToPIN(role), pin) << int{role};
    }

    // The unmapped roles include the profile's own PIN role, 0.
    for (const std::uint8_t role : {0, 2, 255}) {
        // The cast makes the trace print a number; a std::uint8_t would be printed as a character.
        SCOPED_TRACE(int{role});
        try {
            profile.MapRoleToPIN(role);
            ADD_FAILURE() << "no exception";
        } catch (const pkcs11::Pkcs11Exception& e) {
            EXPECT_STREQ(e.what(), "invalid PIN role");
            EXPECT_EQ(e.getError(), CKR_GENERAL_ERROR);
        }
    }
}
