/*
 * Answers exports that do no work, judging only by whether an instance is set, and logs refusals
 * by name.
 */
#include "P11/front/ExportedCall.h"

#include <string>

namespace pkcs11 {

CK_RV checkForApiInitialisation() {
    return Globals::current().getPkcs11Instance() ? CKR_OK : CKR_CRYPTOKI_NOT_INITIALIZED;
}

CK_RV ExportedCall::refused(const char* name) noexcept {
    Log::begin(name);
    // Globals::current() throws once the module is unloading; guarded turns that into
    // CKR_GENERAL_ERROR.
    const CK_RV rv = guarded([] {
        return checkForApiInitialisation() == CKR_OK ? CKR_FUNCTION_NOT_SUPPORTED
                                                     : CKR_CRYPTOKI_NOT_INITIALIZED;
    });
    Log::logCK_RV(name, rv);
    Log::end(name);
    return rv;
}

void ExportedCall::logRefusal(const char* where, CK_RV rv) {
    if (!Log::is_valid()) {
        return;
    }
    std::string name;
    Log::CK_RVToString(rv, name);
    Log::error(where, name.c_str());
}

}  // namespace pkcs11
