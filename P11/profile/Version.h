#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>

namespace pkcs11 {

// One CK_VERSION of its own; copies never share it.
class Version {
public:
    Version();
    explicit Version(const CK_VERSION& version);
    Version(unsigned char major, unsigned char minor);
    Version(const Version& other);
    Version& operator=(const Version& other);
    virtual ~Version();

    // "2.01" for 2.1: the minor version takes two digits, or three from 100 on.
    virtual std::string toString() const;

    operator CK_VERSION() const;
    // The held version itself, through which it can be changed.
    operator CK_VERSION*() const;

private:
    std::shared_ptr<CK_VERSION> versionData;
};

}  // namespace pkcs11
