/*
 * Finds a header by linear scan; when a name repeats, the first one wins.
 */
#include "RecordedRequest.h"

#include <Poco/String.h>

namespace fake {

const std::string* RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (Poco::icompare(key, name) == 0) return &value;
    return nullptr;
}

}  // namespace fake
