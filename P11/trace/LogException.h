#pragma once

#include <p11-kit/pkcs11.h>

#include <exception>

#include "P11/trace/Rv.h"
#include "hvutil/ScopedValueLogger.h"

namespace pkcs11 {

// The logger of a call that ends with a PKCS#11 return value.
using RvLogger = hv::util::log::ScopedValueLogger<CK_RV, Rv>;

// Writes the exception's text through the logger's error operation, or "unknown exception" when
// there is none, and ends the logger's scope with the exception's return value when it carries
// one, else with the default. Returns that value.
CK_RV LogException(const std::exception* exception, CK_RV defaultCode, const RvLogger& logger);

}  // namespace pkcs11
