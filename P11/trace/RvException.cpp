/*
 * Builds the exception for an unexpected return value; the base class receives only the actual
 * code.
 */
#include "P11/trace/RvException.h"

namespace pkcs11 {

// With empty text, CKR_PIN_INCORRECT against CKR_OK reads ": 'PIN INCORRECT' instead of 'OK'".
RvException::RvException(const std::string& text, const Rv& actual, const Rv& expected)
    : Pkcs11Exception(actual.getRv()),
      message_(text + ": '" + actual.toString() + "' instead of '" + expected.toString() + "'"),
      actual_(actual),
      expected_(expected) {}

RvException::RvException(const Rv& actual, const Rv& expected)
    : RvException(std::string(), actual, expected) {}

const std::string& RvException::message() const { return message_; }

}  // namespace pkcs11
