/*
 * Converts between the fixed layouts of PKCS#11 and readable text, and lays out PINs and token
 * labels. Flag words pass through one shared routine that names the known bits and shows the rest
 * in hexadecimal, while states and user types are looked up by index. PINs are written into a
 * buffer already holding the fill byte, so whatever the digits do not reach is padding. Labels
 * with a PIN marker share one routine that divides the available bytes between label and marker.
 */
#include "P11/profile/Utils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>

#include "hvutil/ByteArrayBuilder.h"

namespace pkcs11::utils {

using hv::util::array::ByteArray;
using hv::util::array::ByteArrayBuilder;
using hv::util::string::MultiString;
using hv::util::string::String;
using hv::util::string::Utf8String;

namespace {

// One row of a flag table; the order of the rows is the order of the names in the text.
struct FlagName {
    CK_FLAGS bit;
    const char* name;
};

// A value without a name: the bit pattern of its low 32 bits in hexadecimal, then "h".
String hexadecimal(CK_ULONG value) { return String::itos(static_cast<std::int32_t>(value), "%xh"); }

// Works on its own copy of the flags: each named bit is cleared, so what is left at the end has no
// name. CKF_RNG, CKF_LOGIN_REQUIRED and 1000000h together give
// "CKF_RNG,CKF_LOGIN_REQUIRED,1000000h".
String flagsToString(CK_FLAGS flags, std::initializer_list<FlagName> known) {
    MultiString names;
    for (const FlagName& flag : known) {
        decodeFlag(names, flags, flag.bit, flag.name);
    }
    if (flags != 0) {
        names.push_back(hexadecimal(flags));
    }
    return names.toString(",");
}

// The value is the index, so the names must stand in the order of their PKCS#11 constants,
// starting at 0 and without gaps.
template <std::size_t Count>
String nameOrHexadecimal(CK_ULONG value, const std::array<const char*, Count>& names) {
    return value < Count ? String(names[value]) : hexadecimal(value);
}

// With 32 bytes and " (PIN2)", which takes 7, the label keeps at most 25.
Utf8String withSuffix(const Utf8String& label, std::uint64_t maximum, const Utf8String& suffix) {
    // Has to come before the subtraction below, which is unsigned and would wrap around for a
    // marker longer than the maximum. With 5 bytes " (PIN2)" becomes " (PIN" and the label is
    // dropped.
    if (suffix.size() > maximum) {
        return Utf8String::Limit(suffix, maximum, true);
    }
    Utf8String result = Utf8String::Limit(label, maximum - suffix.size(), true);
    result += suffix;
    return result;
}

}  // namespace

Utf8String fieldToString(const CK_UTF8CHAR* field, std::uint64_t length) {
    std::string bytes(reinterpret_cast<const char*>(field), length);
    // For a field of blanks alone the search gives npos, and npos + 1 is 0, so everything is
    // erased.
    bytes.erase(bytes.find_last_not_of(' ') + 1);
    return Utf8String(bytes);
}

// A character that would be split at the end is left out and its place stays blank: "abcé" takes 5
// bytes, so a 4-byte field gets "abc" and one blank.
void copyStringSpacePadded(CK_UTF8CHAR* field, std::uint64_t length, const Utf8String& text) {
    if (length == 0) {
        return;
    }
    std::memset(field, ' ', length);
    const Utf8String fitting = Utf8String::Limit(text, std::min(length, text.size()), true);
    std::memcpy(field, fitting.data().data(), fitting.size());
}

// Clearing the bits tells the caller which ones are still unnamed; `flags` is therefore changed in
// place.
void decodeFlag(MultiString& names, CK_FLAGS& flags, CK_FLAGS bit, const String& name) {
    if ((flags & bit) != 0) {
        names.push_back(name);
        flags &= ~bit;
    }
}

String tokenFlagsToString(CK_FLAGS flags) {
    return flagsToString(flags, {{CKF_RNG, "CKF_RNG"},
                                 {CKF_WRITE_PROTECTED, "CKF_WRITE_PROTECTED"},
                                 {CKF_LOGIN_REQUIRED, "CKF_LOGIN_REQUIRED"},
                                 {CKF_USER_PIN_INITIALIZED, "CKF_USER_PIN_INITIALIZED"},
                                 {CKF_RESTORE_KEY_NOT_NEEDED, "CKF_RESTORE_KEY_NOT_NEEDED"},
                                 {CKF_CLOCK_ON_TOKEN, "CKF_CLOCK_ON_TOKEN"},
                                 {CKF_PROTECTED_AUTHENTICATION_PATH, "CKF_PROTECTED_AUTHENTICATION_PATH"},
                                 {CKF_DUAL_CRYPTO_OPERATIONS, "CKF_DUAL_CRYPTO_OPERATIONS"},
                                 {CKF_TOKEN_INITIALIZED, "CKF_TOKEN_INITIALIZED"},
                                 {CKF_SECONDARY_AUTHENTICATION, "CKF_SECONDARY_AUTHENTICATION"},
                                 {CKF_USER_PIN_COUNT_LOW, "CKF_USER_PIN_COUNT_LOW"},
                                 {CKF_USER_PIN_FINAL_TRY, "CKF_USER_PIN_FINAL_TRY"},
                                 {CKF_USER_PIN_LOCKED, "CKF_USER_PIN_LOCKED"},
                                 {CKF_USER_PIN_TO_BE_CHANGED, "CKF_USER_PIN_TO_BE_CHANGED"},
                                 {CKF_SO_PIN_COUNT_LOW, "CKF_SO_PIN_COUNT_LOW"},
                                 {CKF_SO_PIN_FINAL_TRY, "CKF_SO_PIN_FINAL_TRY"},
                                 {CKF_SO_PIN_LOCKED, "CKF_SO_PIN_LOCKED"},
                                 {CKF_SO_PIN_TO_BE_CHANGED, "CKF_SO_PIN_TO_BE_CHANGED"}});
}

String slotFlagsToString(CK_FLAGS flags) {
    return flagsToString(flags, {{CKF_TOKEN_PRESENT, "CKF_TOKEN_PRESENT"},
                                 {CKF_REMOVABLE_DEVICE, "CKF_REMOVABLE_DEVICE"},
                                 {CKF_HW_SLOT, "CKF_HW_SLOT"}});
}

String sessionFlagsToString(CK_FLAGS flags) {
    return flagsToString(flags,
                         {{CKF_RW_SESSION, "CKF_RW_SESSION"}, {CKF_SERIAL_SESSION, "CKF_SERIAL_SESSION"}});
}

// State 3 gives "CKS_RW_USER_FUNCTIONS"; 7 lies past the table and gives "7h".
String sessionStateToString(CK_STATE state) {
    static constexpr std::array<const char*, 5> names{"CKS_RO_PUBLIC_SESSION", "CKS_RO_USER_FUNCTIONS",
                                                      "CKS_RW_PUBLIC_SESSION", "CKS_RW_USER_FUNCTIONS",
                                                      "CKS_RW_SO_FUNCTIONS"};
    return nameOrHexadecimal(state, names);
}

String userTypeToString(CK_USER_TYPE userType) {
    static constexpr std::array<const char*, 3> names{"CKU_SO", "CKU_USER", "CKU_CONTEXT_SPECIFIC"};
    return nameOrHexadecimal(userType, names);
}

ByteArray makePin(const ByteArray& pin, std::uint64_t length, std::uint8_t fill) {
    return makePin(pin, PIN_ASCII, length, fill);
}

ByteArray makePin(const ByteArray& pin, PinType type, std::uint64_t length, std::uint8_t fill) {
    switch (type) {
        // The buffer starts out full of `fill` and the PIN overwrites its beginning; at most
        // `length` bytes are copied, so a longer PIN is cut.
        case PIN_ASCII: {
            if (length == 0) {
                return pin;
            }
            ByteArray result(length, fill);
            ByteArray::copy(result, 0, pin, 0, std::min(pin.size(), length));
            return result;
        }
        case PIN_BCD: {
            // Compared so that a huge length cannot wrap around.
            if (pin.size() / 2 + pin.size() % 2 > length) {
                throw std::invalid_argument("PIN too long for its BCD form!");
            }
            ByteArray result(length, fill);
            for (std::uint64_t i = 0; i < pin.size(); ++i) {
                // The low four bits turn the character '7' (0x37) into 7; a plain value of 7
                // passes unchanged. Nothing checks that the result is a decimal digit.
                const std::uint8_t digit = pin[i] & 0x0F;
                std::uint8_t& packed = result[i / 2];
                // Even positions fill the high half of a byte, odd ones the low half, each keeping
                // the other half. "12345" with length 4 and fill 0xFF gives 12 34 5F FF, the odd
                // digit sharing its byte with the fill.
                packed = i % 2 == 0 ? static_cast<std::uint8_t>((packed & 0x0F) | (digit << 4))
                                    : static_cast<std::uint8_t>((packed & 0xF0) | digit);
            }
            return result;
        }
    }
    // Reached only for a value outside the enumeration, as both cases return or throw.
    throw std::invalid_argument("Unsupported PIN type!");
}

// "1234" to 8 bytes and "56" to 4 with fill 0 give 12 bytes, the second PIN starting at offset 8.
// A length of 0 leaves that PIN unpadded, so the offset then follows from its own size.
ByteArray makePins(const ByteArray& first, std::uint64_t firstLength, const ByteArray& second,
                   std::uint64_t secondLength, std::uint8_t fill) {
    return ByteArrayBuilder(makePin(first, firstLength, fill), makePin(second, secondLength, fill))
        .toByteArray();
}

Utf8String createTokenLabelWithPin(const Utf8String& label, std::uint64_t maximum, std::int32_t pinNumber) {
    return withSuffix(label, maximum, String::itos(pinNumber, " (PIN%01d)").toUtf8());
}

// The closing bracket belongs to the marker, so it is the first thing lost when the marker alone
// exceeds the maximum.
Utf8String createTokenLabelWithPin(const Utf8String& label, std::uint64_t maximum,
                                   const Utf8String& pinName) {
    Utf8String suffix(" (");
    suffix += pinName;
    suffix += Utf8String(")");
    return withSuffix(label, maximum, suffix);
}

}  // namespace pkcs11::utils
