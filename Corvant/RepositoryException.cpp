/*
 * Generates the member definitions for the exception class its header declares.
 */
#include "Corvant/RepositoryException.h"

#include <typeinfo>

POCO_IMPLEMENT_EXCEPTION(RepositoryException, Poco::Exception, "Repository Exception")
