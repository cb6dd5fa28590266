/*
 * Opens Poco's protected initialize and uninitialize to callers outside the class.
 */
#include "testing/support/MinimalApplication.h"

namespace testsupport {

void MinimalApplication::start() { initialize(*this); }

void MinimalApplication::stop() { uninitialize(); }

}  // namespace testsupport
