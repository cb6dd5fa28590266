#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "P11/profile/Version.h"
#include "hvutil/Utf8String.h"

namespace pkcs11 {

// One CK_TOKEN_INFO with typed access to its fields and a one-line rendering for the call trace.
class TokenInfo {
public:
    // Zero throughout, with the four text fields blank.
    TokenInfo();
    explicit TokenInfo(const CK_TOKEN_INFO& info);
    TokenInfo(const TokenInfo& other);
    TokenInfo& operator=(const TokenInfo& other);
    virtual ~TokenInfo();

    // The text up to its first zero byte, as many whole characters as the field holds, blank-padded.
    void setLabel(const hv::util::string::Utf8String& label);
    void setManufacturerID(const hv::util::string::Utf8String& manufacturerID);
    void setModel(const hv::util::string::Utf8String& model);
    void setSerialNumber(const hv::util::string::Utf8String& serialNumber);
    // The field without its trailing blanks.
    hv::util::string::Utf8String getLabel() const;
    hv::util::string::Utf8String getManufacturerID() const;
    hv::util::string::Utf8String getModel() const;
    hv::util::string::Utf8String getSerialNumber() const;
    std::string getUtcTime() const;

    void setFlags(CK_FLAGS flags);
    CK_FLAGS getFlags() const;
    void setMaxSessionCount(CK_ULONG count);
    CK_ULONG getMaxSessionCount() const;
    void setSessionCount(CK_ULONG count);
    CK_ULONG getSessionCount() const;
    void setMaxRwSessionCount(CK_ULONG count);
    CK_ULONG getMaxRwSessionCount() const;
    void setRwSessionCount(CK_ULONG count);
    CK_ULONG getRwSessionCount() const;
    void setMaxPinLen(CK_ULONG length);
    CK_ULONG getMaxPinLen() const;
    void setMinPinLen(CK_ULONG length);
    CK_ULONG getMinPinLen() const;
    void setTotalPublicMemory(CK_ULONG bytes);
    CK_ULONG getTotalPublicMemory() const;
    void setFreePublicMemory(CK_ULONG bytes);
    CK_ULONG getFreePublicMemory() const;
    void setTotalPrivateMemory(CK_ULONG bytes);
    CK_ULONG getTotalPrivateMemory() const;
    void setFreePrivateMemory(CK_ULONG bytes);
    CK_ULONG getFreePrivateMemory() const;

    void setHardwareVersion(const Version& version);
    Version getHardwareVersion() const;
    void setFirmwareVersion(const Version& version);
    Version getFirmwareVersion() const;

    bool writeProtected() const;
    bool userPinInitialized() const;
    bool loginRequired() const;
    bool protectedAuthenticationPath() const;
    bool userPinLocked() const;
    bool userPinToBeChanged() const;
    bool soPinToBeChanged() const;
    bool tokenInitialized() const;

    operator CK_TOKEN_INFO() const;
    operator CK_TOKEN_INFO*();

    // Byte for byte over the whole structure.
    bool equal(const TokenInfo& other) const;
    bool operator==(const TokenInfo& other) const;
    bool operator!=(const TokenInfo& other) const;

    // The fields as "label: ..., manufacturer: ..., ..." with the counters as signed 32-bit numbers;
    // the UTC time is left out.
    virtual std::string toString() const;

private:
    bool hasFlag(CK_FLAGS flag) const;

    CK_TOKEN_INFO tokenInfo;
};

}  // namespace pkcs11
