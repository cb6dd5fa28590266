#pragma once

#include <exception>

// The first error of the server's subsystems at start-up, shared by them: once one is recorded,
// the subsystems after the one that failed do not start.
class StartUpFailure {
public:
    // Keeps the error unless an earlier one is kept already.
    void record(std::exception_ptr error);
    bool happened() const;
    // Raises the kept error again.
    [[noreturn]] void rethrow() const;

private:
    std::exception_ptr first;
};
