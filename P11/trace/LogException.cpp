/*
 * Ends a failed call's log scope: the exception's text is written first, then the scope closes
 * with the return value the caller gets.
 */
#include "P11/trace/LogException.h"

#include "core/Pkcs11Exception.h"

namespace pkcs11 {

CK_RV LogException(const std::exception* exception, CK_RV defaultCode, const RvLogger& logger) {
    if (exception == nullptr) {
        logger.error("unknown exception");
        return logger.exit(defaultCode);
    }
    logger.error(exception->what());
    // The cast gives null for any other exception type, which then takes defaultCode.
    const auto* carried = dynamic_cast<const Pkcs11Exception*>(exception);
    return logger.exit(carried != nullptr ? carried->getError() : defaultCode);
}

}  // namespace pkcs11
