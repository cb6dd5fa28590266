/*
 * Wraps a single CK_TOKEN_INFO held by value, so a copy of the object is a copy of the structure.
 * Text goes in through a cut at the first zero byte and blank padding, and comes out with the
 * trailing blanks removed; numbers, flags and versions are stored as given, with no check of one
 * against another. The conversions hand the structure to code that works with the plain PKCS#11
 * type, and toString renders it from the same getters and fields.
 */
#include "P11/profile/TokenInfo.h"

#include <cstring>

#include "P11/profile/Utils.h"
#include "hvutil/MultiString.h"
#include "hvutil/String.h"

namespace pkcs11 {

using hv::util::string::MultiString;
using hv::util::string::String;
using hv::util::string::Utf8String;

namespace {

// Rebuilt from its C-string form, so a zero byte ends the text.
Utf8String upToZero(const Utf8String& text) { return Utf8String(text.c_str()); }

// The cast keeps the low 32 bits as a signed number, so CK_UNAVAILABLE_INFORMATION, which has all
// bits set, prints as -1.
String counter(CK_ULONG value, const char* pattern) {
    return String::itos(static_cast<std::int32_t>(value), pattern);
}

}  // namespace

// Zeroing comes first because it covers the text fields too; they are then blanked, as PKCS#11
// text is padded with blanks and has no terminator. The UTC time stays at zero bytes and both
// versions at 0.0.
TokenInfo::TokenInfo() {
    std::memset(&tokenInfo, 0, sizeof tokenInfo);
    std::memset(tokenInfo.label, ' ', sizeof tokenInfo.label);
    std::memset(tokenInfo.manufacturerID, ' ', sizeof tokenInfo.manufacturerID);
    std::memset(tokenInfo.model, ' ', sizeof tokenInfo.model);
    std::memset(tokenInfo.serialNumber, ' ', sizeof tokenInfo.serialNumber);
}

// Takes the structure as it stands. Text fields are not padded again, so one filled up with zero
// bytes keeps them when read, since the getters strip only blanks.
TokenInfo::TokenInfo(const CK_TOKEN_INFO& info) : tokenInfo(info) {}

TokenInfo::TokenInfo(const TokenInfo& other) = default;

TokenInfo& TokenInfo::operator=(const TokenInfo& other) = default;

TokenInfo::~TokenInfo() = default;

// The cut at the zero byte comes before the padding; otherwise that byte and whatever follows it
// would be copied into the field. An empty label leaves the field all blanks.
void TokenInfo::setLabel(const Utf8String& label) {
    utils::copyStringSpacePadded(tokenInfo.label, sizeof tokenInfo.label, upToZero(label));
}

void TokenInfo::setManufacturerID(const Utf8String& manufacturerID) {
    utils::copyStringSpacePadded(tokenInfo.manufacturerID, sizeof tokenInfo.manufacturerID,
                                 upToZero(manufacturerID));
}

// The field has 16 bytes: "AB" is stored as those two characters and 14 blanks, and getModel gives
// "AB" back.
void TokenInfo::setModel(const Utf8String& model) {
    utils::copyStringSpacePadded(tokenInfo.model, sizeof tokenInfo.model, upToZero(model));
}

// Text too long for the field is shortened without an error, so a long serial number may read back
// shorter than it was set.
void TokenInfo::setSerialNumber(const Utf8String& serialNumber) {
    utils::copyStringSpacePadded(tokenInfo.serialNumber, sizeof tokenInfo.serialNumber,
                                 upToZero(serialNumber));
}

// Blanks that ended the original label cannot be told from padding and are lost as well.
Utf8String TokenInfo::getLabel() const {
    return utils::fieldToString(tokenInfo.label, sizeof tokenInfo.label);
}

Utf8String TokenInfo::getManufacturerID() const {
    return utils::fieldToString(tokenInfo.manufacturerID, sizeof tokenInfo.manufacturerID);
}

Utf8String TokenInfo::getModel() const {
    return utils::fieldToString(tokenInfo.model, sizeof tokenInfo.model);
}

Utf8String TokenInfo::getSerialNumber() const {
    return utils::fieldToString(tokenInfo.serialNumber, sizeof tokenInfo.serialNumber);
}

// No setter exists for this field; it comes from the wrapped structure. In a default object its
// zero bytes are not stripped, so the result is not an empty string.
std::string TokenInfo::getUtcTime() const {
    return utils::fieldToString(tokenInfo.utcTime, sizeof tokenInfo.utcTime).data();
}

// Replaces the whole flag word; to add one flag, combine it with getFlags first.
void TokenInfo::setFlags(CK_FLAGS flags) { tokenInfo.flags = flags; }
CK_FLAGS TokenInfo::getFlags() const { return tokenInfo.flags; }
// The default of 0 equals CK_EFFECTIVELY_INFINITE, which PKCS#11 reads as "no limit" for the
// maximum session counts.
void TokenInfo::setMaxSessionCount(CK_ULONG count) { tokenInfo.ulMaxSessionCount = count; }
CK_ULONG TokenInfo::getMaxSessionCount() const { return tokenInfo.ulMaxSessionCount; }
void TokenInfo::setSessionCount(CK_ULONG count) { tokenInfo.ulSessionCount = count; }
CK_ULONG TokenInfo::getSessionCount() const { return tokenInfo.ulSessionCount; }
void TokenInfo::setMaxRwSessionCount(CK_ULONG count) { tokenInfo.ulMaxRwSessionCount = count; }
CK_ULONG TokenInfo::getMaxRwSessionCount() const { return tokenInfo.ulMaxRwSessionCount; }
void TokenInfo::setRwSessionCount(CK_ULONG count) { tokenInfo.ulRwSessionCount = count; }
CK_ULONG TokenInfo::getRwSessionCount() const { return tokenInfo.ulRwSessionCount; }
void TokenInfo::setMaxPinLen(CK_ULONG length) { tokenInfo.ulMaxPinLen = length; }
CK_ULONG TokenInfo::getMaxPinLen() const { return tokenInfo.ulMaxPinLen; }
void TokenInfo::setMinPinLen(CK_ULONG length) { tokenInfo.ulMinPinLen = length; }
CK_ULONG TokenInfo::getMinPinLen() const { return tokenInfo.ulMinPinLen; }
void TokenInfo::setTotalPublicMemory(CK_ULONG bytes) { tokenInfo.ulTotalPublicMemory = bytes; }
CK_ULONG TokenInfo::getTotalPublicMemory() const { return tokenInfo.ulTotalPublicMemory; }
void TokenInfo::setFreePublicMemory(CK_ULONG bytes) { tokenInfo.ulFreePublicMemory = bytes; }
CK_ULONG TokenInfo::getFreePublicMemory() const { return tokenInfo.ulFreePublicMemory; }
void TokenInfo::setTotalPrivateMemory(CK_ULONG bytes) { tokenInfo.ulTotalPrivateMemory = bytes; }
CK_ULONG TokenInfo::getTotalPrivateMemory() const { return tokenInfo.ulTotalPrivateMemory; }
void TokenInfo::setFreePrivateMemory(CK_ULONG bytes) { tokenInfo.ulFreePrivateMemory = bytes; }
CK_ULONG TokenInfo::getFreePrivateMemory() const { return tokenInfo.ulFreePrivateMemory; }

// Goes through Version's conversion to CK_VERSION, so the value is copied and later changes to the
// argument do not reach the token info.
void TokenInfo::setHardwareVersion(const Version& version) { tokenInfo.hardwareVersion = version; }
// The returned Version owns its copy; writing through its pointer conversion leaves this object
// unchanged.
Version TokenInfo::getHardwareVersion() const { return Version(tokenInfo.hardwareVersion); }
void TokenInfo::setFirmwareVersion(const Version& version) { tokenInfo.firmwareVersion = version; }
Version TokenInfo::getFirmwareVersion() const { return Version(tokenInfo.firmwareVersion); }

// True as soon as one bit matches, so a mask of several flags asks for any of them, not for all.
bool TokenInfo::hasFlag(CK_FLAGS flag) const { return (tokenInfo.flags & flag) != 0; }
bool TokenInfo::writeProtected() const { return hasFlag(CKF_WRITE_PROTECTED); }
bool TokenInfo::userPinInitialized() const { return hasFlag(CKF_USER_PIN_INITIALIZED); }
bool TokenInfo::loginRequired() const { return hasFlag(CKF_LOGIN_REQUIRED); }
bool TokenInfo::protectedAuthenticationPath() const { return hasFlag(CKF_PROTECTED_AUTHENTICATION_PATH); }
bool TokenInfo::userPinLocked() const { return hasFlag(CKF_USER_PIN_LOCKED); }
bool TokenInfo::userPinToBeChanged() const { return hasFlag(CKF_USER_PIN_TO_BE_CHANGED); }
bool TokenInfo::soPinToBeChanged() const { return hasFlag(CKF_SO_PIN_TO_BE_CHANGED); }
bool TokenInfo::tokenInitialized() const { return hasFlag(CKF_TOKEN_INITIALIZED); }

TokenInfo::operator CK_TOKEN_INFO() const { return tokenInfo; }

// Gives direct write access, past the setters and their padding. The pointer is valid only as long
// as this object lives and is not available on a const object.
TokenInfo::operator CK_TOKEN_INFO*() { return &tokenInfo; }

bool TokenInfo::equal(const TokenInfo& other) const {
    return std::memcmp(&tokenInfo, &other.tokenInfo, sizeof tokenInfo) == 0;
}

bool TokenInfo::operator==(const TokenInfo& other) const { return equal(other); }

bool TokenInfo::operator!=(const TokenInfo& other) const { return !equal(other); }

// Items are gathered in a fixed order and joined at the end, then converted to the local encoding
// as one string.
std::string TokenInfo::toString() const {
    MultiString items;
    items.push_back(String("label: " + getLabel().data()));
    items.push_back(String("manufacturer: " + getManufacturerID().data()));
    items.push_back(String("model: " + getModel().data()));
    items.push_back(String("sn: " + getSerialNumber().data()));
    // The flag word is passed by value, so the decoding, which clears the bits it has named,
    // leaves the member intact.
    items.push_back(String("flags: ") + utils::tokenFlagsToString(tokenInfo.flags));
    items.push_back(String("max. session count: ") + counter(tokenInfo.ulMaxSessionCount, "%d"));
    items.push_back(String("session count: ") + counter(tokenInfo.ulSessionCount, "%d"));
    items.push_back(String("max. rw session count: ") + counter(tokenInfo.ulMaxRwSessionCount, "%d"));
    items.push_back(String("rw session count: ") + counter(tokenInfo.ulRwSessionCount, "%d"));
    items.push_back(String("max. PIN len: ") + counter(tokenInfo.ulMaxPinLen, "%d"));
    items.push_back(String("min. PIN len: ") + counter(tokenInfo.ulMinPinLen, "%d"));
    // The unit is part of the pattern, so an unavailable amount reads "-1 bytes".
    items.push_back(String("total public memory: ") + counter(tokenInfo.ulTotalPublicMemory, "%d bytes"));
    items.push_back(String("free public memory: ") + counter(tokenInfo.ulFreePublicMemory, "%d bytes"));
    items.push_back(String("total private memory: ") + counter(tokenInfo.ulTotalPrivateMemory, "%d bytes"));
    items.push_back(String("free private memory: ") + counter(tokenInfo.ulFreePrivateMemory, "%d bytes"));
    items.push_back(String("hw ver.: " + getHardwareVersion().toString()));
    items.push_back(String("fmw. ver.: " + getFirmwareVersion().toString()));
    return items.toString(", ").toLocalString();
}

}  // namespace pkcs11
