/*
 * Points into the caller's strings without copying them; an empty list gives just the null
 * pointer.
 */
#include "testing/support/pointersTo.h"

namespace testsupport {

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace testsupport
