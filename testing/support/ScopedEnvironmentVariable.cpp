/*
 * Saves the variable's old value, sets the new one and undoes that on destruction.
 */
#include "testing/support/ScopedEnvironmentVariable.h"

#include <cstdlib>

namespace testsupport {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::string name, const std::string& value)
    : name(std::move(name)) {
    // Copied before setenv, which may invalidate the pointer; the parameter was moved from, hence
    // this->name.
    if (const char* old = std::getenv(this->name.c_str())) previous = old;
    setenv(this->name.c_str(), value.c_str(), 1);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    if (previous)
        setenv(name.c_str(), previous->c_str(), 1);
    else
        unsetenv(name.c_str());
}

}  // namespace testsupport
