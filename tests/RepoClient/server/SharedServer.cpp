/*
 * Builds one server on the first call and returns that same server afterwards.
 */
#include "SharedServer.h"

testsupport::RepositoryServer& sharedServer() {
    static testsupport::RepositoryServer server;
    return server;
}
