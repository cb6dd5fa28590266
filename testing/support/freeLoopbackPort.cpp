/*
 * Asks a temporary LoopbackSocket for its port; the socket is destroyed before the caller gets the
 * number.
 */
#include "testing/support/freeLoopbackPort.h"

#include "testing/support/LoopbackSocket.h"

namespace testsupport {

int freeLoopbackPort() { return LoopbackSocket(LoopbackSocket::Mode::Refusing).port(); }

}  // namespace testsupport
