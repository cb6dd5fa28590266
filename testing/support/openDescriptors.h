#pragma once

#include <sys/types.h>

namespace testsupport {

// The number of descriptors the process has open (the entries of /proc/<pid>/fd); -1 when they
// cannot be read.
long openDescriptors(pid_t pid);

}  // namespace testsupport
