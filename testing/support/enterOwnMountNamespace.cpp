/*
 * Unshares first, then makes the copied mounts private, since shared ones would still propagate.
 */
#include "testing/support/enterOwnMountNamespace.h"

#include <sched.h>
#include <sys/mount.h>

namespace testsupport {

bool enterOwnMountNamespace() {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace testsupport
