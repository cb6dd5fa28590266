/*
 * Cuts the user information out by plain text search, without checking that the address is valid.
 */
#include "Corvant/tavrel/withoutUserInfo.h"

std::string withoutUserInfo(const std::string& address) {
    const std::size_t schemeEnd = address.find("://");
    if (schemeEnd == std::string::npos) return address;
    const std::size_t authorityStart = schemeEnd + 3;
    const std::size_t authorityEnd = address.find_first_of("/?#", authorityStart);
    // Without a terminator authorityEnd is npos, and substr then stops at the end of the text.
    const std::string authority = address.substr(authorityStart, authorityEnd - authorityStart);
    // A password may hold an unencoded "@": the host follows the last one.
    const std::size_t at = authority.rfind('@');
    if (at == std::string::npos) return address;
    return address.substr(0, authorityStart) + address.substr(authorityStart + at + 1);
}
