#pragma once

#include <p11-kit/pkcs11.h>

#include <array>
#include <string>
#include <utility>

namespace pkcs11 {

// A PKCS#11 return value that describes itself and can insist on an expected value.
class Rv {
public:
    Rv(unsigned long rv);  // implicit: an Rv stands wherever a CK_RV does
    Rv(const Rv& other) = default;
    Rv& operator=(const Rv& other) = default;
    Rv& operator=(unsigned long rv);
    virtual ~Rv() = default;

    unsigned long getRv() const;
    operator unsigned long() const;

    bool equal(const Rv& other) const;
    bool equal(unsigned long rv) const;
    bool operator==(const Rv& other) const;
    bool operator==(unsigned long rv) const;
    bool operator!=(const Rv& other) const;
    bool operator!=(unsigned long rv) const;

    // The description from ckr_descriptions, or "UNKNOWN ERROR!".
    virtual std::string toString() const;

    // Throws RvException unless this value is the expected one.
    void check(const Rv& expected) const;
    void check(const std::string& text, const Rv& expected) const;

private:
    unsigned long rv_;
};

// Every named return value with its description, in ascending order of value.
extern const std::array<std::pair<CK_RV, const char*>, 84> ckr_descriptions;

}  // namespace pkcs11
