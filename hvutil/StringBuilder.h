#pragma once

#include "hvutil/CommonStringBuilder.h"

namespace hv::util::string {

// A zero-terminated char buffer of a chosen size.
class StringBuilder : public CommonStringBuilder<char> {
public:
    using CommonStringBuilder<char>::CommonStringBuilder;
};

}  // namespace hv::util::string
