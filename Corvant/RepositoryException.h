#pragma once

#include <Poco/Exception.h>

// The server's own exception type, named "Repository Exception".
POCO_DECLARE_EXCEPTION(, RepositoryException, Poco::Exception)
