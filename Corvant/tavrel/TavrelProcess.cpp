/*
 * Unpacks a result pair; {tavrel_timeout, "x"} is described as "[2] x".
 */
#include "Corvant/tavrel/TavrelProcess.h"

namespace tavrel {

tavrel_error getErrCode(const ErrorPair& result) { return result.first; }

std::string getErrDescription(const ErrorPair& result) {
    return Poco::format("[%d] %s", static_cast<int>(result.first), result.second);
}

}  // namespace tavrel
