#pragma once

#include <optional>
#include <string>

namespace testsupport {

// Sets an environment variable of this process for its lifetime, then restores the old value, or
// unsets the variable when it had none. Not for use while other threads read the environment.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::string name, const std::string& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};

}  // namespace testsupport
