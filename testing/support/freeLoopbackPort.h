#pragma once

namespace testsupport {

// A TCP port on 127.0.0.1 that nothing was bound to a moment ago.
int freeLoopbackPort();

}  // namespace testsupport
