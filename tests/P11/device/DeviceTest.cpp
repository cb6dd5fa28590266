/*
 * Checks a Device built from a reader name and a card record: the operations it refuses, and when
 * two devices count as holding the same card. The records are filled in by the tests, so no
 * repository has to run.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "P11/device/Device.h"
#include "P11/device/DeviceException.h"
#include "P11/device/KeyContainer.h"
#include "RepoClient/CardData.h"

TEST(Device, RefusesWhatARepositoryCardCannotDo) {
    pkcs11::Device device("reader", CardData());
    const core::u1Array pin(4);
    // Wrapping the calls in lambdas lets one loop check them all for the same exception.
    const std::function<void()> operations[] = {
        [&] { device.getTriesRemaining(0x81); },
        [&] { device.administratorGetTriesRemaining(); },
        [&] { device.administratorLogin(&pin); },
        [&] { device.createFile("mscp", "kxc00", true, 0); },
        [&] { device.writeFile("mscp", "kxc00", &pin, true); },
        [&] { device.enumFiles("mscp"); },
        [&] { device.containerGet(0); },
        [&] { pkcs11::KeyContainer().getFlags(); },
    };
    for (const auto& operation : operations) {
        try {
            operation();
            // This failure does not end the test, so the remaining operations are still tried.
            ADD_FAILURE() << "no exception";
        } catch (const pkcs11::DeviceException& e) {
            EXPECT_STREQ("SCARD_E_UNSUPPORTED_FEATURE", e.what());
            EXPECT_EQ(0, e.getError());
        }
    }
}

TEST(Device, TellsCardsApartByNodePathAndChangeCounter) {
    const auto card = [](const char* path, std::int64_t counter) {
        CardData record;
        record.path = path;
        record.serverChangeCounter = counter;
        return record;
    };
    const pkcs11::Device device("reader", card("/cards/a", 7));
    EXPECT_EQ(7, device.getDeviceID());
    // The reader name plays no part. The next two lines change the path and the counter one at a
    // time, and either change alone makes it another card.
    EXPECT_TRUE(device.isSameCard(pkcs11::Device("another reader", card("/cards/a", 7))));
    EXPECT_FALSE(device.isSameCard(pkcs11::Device("reader", card("/cards/b", 7))));
    EXPECT_FALSE(device.isSameCard(pkcs11::Device("reader", card("/cards/a", 8))));
}
