/*
 * Pairs level numbers with short tags; scans stop at -1, so that entry stays last.
 */
#include "hvutil/LogLevel.h"

namespace hv::util::log {

const LevelTag levels[] = {
    {1, "err"}, {2, "wrn"}, {3, "msg"}, {4, "dbg"}, {-1, nullptr},
};

}  // namespace hv::util::log
