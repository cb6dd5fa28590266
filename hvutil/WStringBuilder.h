#pragma once

#include "hvutil/CommonStringBuilder.h"

namespace hv::util::string {

// A zero-terminated wide-character buffer of a chosen size, counted in wide units.
class WStringBuilder : public CommonStringBuilder<wchar_t> {
public:
    using CommonStringBuilder<wchar_t>::CommonStringBuilder;
};

}  // namespace hv::util::string
