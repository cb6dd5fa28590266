#pragma once

#include <sys/types.h>

namespace testsupport {

// The resident memory of the process in KiB (VmRSS of /proc/<pid>/status); -1 when it cannot be read.
long residentKib(pid_t pid);

}  // namespace testsupport
