/*
 * Wraps a return value for comparison, description and checking. Both check() forms end in
 * equal(), and a mismatch becomes an RvException that carries the actual and the expected value.
 * Descriptions come from one table built out of QUILLORA_RETURN_VALUES.
 */
#include "P11/trace/Rv.h"

#include "P11/trace/ReturnValues.h"
#include "P11/trace/RvException.h"

namespace pkcs11 {

#define QUILLORA_DESCRIBED(code, description) std::pair<CK_RV, const char*>{code, description},
// The size must follow the list: an 85th entry would not compile, and a removed one would leave a
// last pair with a null description.
const std::array<std::pair<CK_RV, const char*>, 84> ckr_descriptions{
    {QUILLORA_RETURN_VALUES(QUILLORA_DESCRIBED)}};
#undef QUILLORA_DESCRIBED

Rv::Rv(unsigned long rv) : rv_(rv) {}

Rv& Rv::operator=(unsigned long rv) {
    rv_ = rv;
    return *this;
}

unsigned long Rv::getRv() const { return rv_; }

Rv::operator unsigned long() const { return rv_; }

bool Rv::equal(const Rv& other) const { return rv_ == other.rv_; }

bool Rv::equal(unsigned long rv) const { return rv_ == rv; }

bool Rv::operator==(const Rv& other) const { return equal(other); }

bool Rv::operator==(unsigned long rv) const { return equal(rv); }

bool Rv::operator!=(const Rv& other) const { return !equal(other); }

bool Rv::operator!=(unsigned long rv) const { return !equal(rv); }

// Takes an exact match only: CKR_VENDOR_DEFINED + 1 equals no entry and gets the fallback text.
std::string Rv::toString() const {
    for (const auto& [code, description] : ckr_descriptions) {
        if (code == rv_) {
            return description;
        }
    }
    return "UNKNOWN ERROR!";
}

void Rv::check(const Rv& expected) const { check(std::string(), expected); }

void Rv::check(const std::string& text, const Rv& expected) const {
    if (!equal(expected)) {
        throw RvException(text, *this, expected);
    }
}

}  // namespace pkcs11
