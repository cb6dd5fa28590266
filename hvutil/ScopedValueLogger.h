#pragma once

#include "hvutil/Logger.h"

namespace hv::util::log {

// A logger that also keeps the value a scope ends with, such as a function's return code, so the
// caller can write `return logger.exit(value);`. `Renderer` names the type that turns such a value into text.
template <typename Value, typename Renderer>
class ScopedValueLogger : public Logger {
public:
    using Logger::Logger;

    Value exit(Value value) const {
        value_ = value;
        return value;
    }
    // The value the scope ended with; a value-initialised one before exit.
    Value value() const { return value_; }

private:
    mutable Value value_{};
};

}  // namespace hv::util::log
