/*
 * Renders a code as lower-case hexadecimal, zero-padded to eight digits; a code above 0xffffffff
 * takes more digits and none are cut.
 */
#include "hvutil/FormatErrorMessage.h"

#include <boost/format.hpp>

namespace hv::util::string {

FormatErrorMessage::FormatErrorMessage(std::uint64_t code) : code_(code) {}

std::string FormatErrorMessage::toString(std::uint64_t code) {
    return (boost::format("0x%08x") % code).str();
}

std::string FormatErrorMessage::toString() const { return toString(code_) + " (" + toString(code_) + ")"; }

}  // namespace hv::util::string
