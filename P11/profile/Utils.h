#pragma once

#include <p11-kit/pkcs11.h>

#include <cstdint>

#include "hvutil/ByteArray.h"
#include "hvutil/MultiString.h"
#include "hvutil/String.h"
#include "hvutil/Utf8String.h"

// Text and PIN helpers of the token model: blank-padded PKCS#11 text fields, flag words and
// enumerations as text, fixed-length PIN byte strings and labels that end in a PIN marker.
namespace pkcs11::utils {

// The form of a PIN byte string: two decimal digits per byte, or one character per byte.
enum PinType : int {
    PIN_BCD = 0,
    PIN_ASCII = 1,
};

// The field's bytes without their trailing blanks; zero bytes are kept.
hv::util::string::Utf8String fieldToString(const CK_UTF8CHAR* field, std::uint64_t length);
// Blanks the field, then copies the longest run of whole UTF-8 characters that fits; no terminator.
void copyStringSpacePadded(CK_UTF8CHAR* field, std::uint64_t length,
                           const hv::util::string::Utf8String& text);

// Appends `name` and clears those bits when `flags` has any bit of `bit` set.
void decodeFlag(hv::util::string::MultiString& names, CK_FLAGS& flags, CK_FLAGS bit,
                const hv::util::string::String& name);

// Names joined by ","; bits without a name follow as one hexadecimal item ("1000000h").
hv::util::string::String tokenFlagsToString(CK_FLAGS flags);
hv::util::string::String slotFlagsToString(CK_FLAGS flags);
hv::util::string::String sessionFlagsToString(CK_FLAGS flags);
hv::util::string::String sessionStateToString(CK_STATE state);
hv::util::string::String userTypeToString(CK_USER_TYPE userType);

// The PIN as exactly `length` bytes padded with `fill`, one character per byte; a length of 0
// gives the PIN unchanged.
hv::util::array::ByteArray makePin(const hv::util::array::ByteArray& pin, std::uint64_t length,
                                   std::uint8_t fill);
// The PIN in the given form. Throws std::invalid_argument for an unknown form, and for a PIN_BCD
// PIN of more than 2 × `length` digits.
hv::util::array::ByteArray makePin(const hv::util::array::ByteArray& pin, PinType type, std::uint64_t length,
                                   std::uint8_t fill);
// Both PINs one character per byte, each padded to its length, one after the other.
hv::util::array::ByteArray makePins(const hv::util::array::ByteArray& first, std::uint64_t firstLength,
                                    const hv::util::array::ByteArray& second, std::uint64_t secondLength,
                                    std::uint8_t fill);

// The label followed by " (PIN<number>)" or " (<pinName>)", never longer than `maximum` bytes:
// the label gives way first, whole characters at a time, then the marker itself.
hv::util::string::Utf8String createTokenLabelWithPin(const hv::util::string::Utf8String& label,
                                                     std::uint64_t maximum, std::int32_t pinNumber);
hv::util::string::Utf8String createTokenLabelWithPin(const hv::util::string::Utf8String& label,
                                                     std::uint64_t maximum,
                                                     const hv::util::string::Utf8String& pinName);

}  // namespace pkcs11::utils
