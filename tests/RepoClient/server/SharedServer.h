#pragma once

#include "testing/corvant/RepositoryServer.h"

// The server the tests of this process share: started on first use, killed when the process ends.
// HOME points at its home from then on, so clients find it through the run file.
testsupport::RepositoryServer& sharedServer();
