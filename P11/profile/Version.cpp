/*
 * Holds a CK_VERSION in a shared pointer but treats it as a value: the constructors end in the one
 * that allocates, and copying duplicates the content. The pointer is therefore set for the whole
 * life of an object.
 */
#include "P11/profile/Version.h"

#include "hvutil/String.h"

namespace pkcs11 {

using hv::util::string::String;

Version::Version() : Version(0, 0) {}

Version::Version(const CK_VERSION& version) : versionData(std::make_shared<CK_VERSION>(version)) {}

Version::Version(unsigned char major, unsigned char minor) : Version(CK_VERSION{major, minor}) {}

Version::Version(const Version& other) : Version(*other.versionData) {}

// Writes into the existing allocation, so pointers obtained earlier from this object stay valid
// and see the new value.
Version& Version::operator=(const Version& other) {
    *versionData = *other.versionData;
    return *this;
}

Version::~Version() = default;

std::string Version::toString() const {
    // The major part brings the dot: 2 and 1 become "2." and "01", 3 and 120 become "3." and
    // "120".
    const String major = String::itos(versionData->major, "%d.");
    const String minor = String::itos(versionData->minor, versionData->minor < 100 ? "%02d" : "%d");
    return major.toLocalString() + minor.toLocalString();
}

Version::operator CK_VERSION() const { return *versionData; }

Version::operator CK_VERSION*() const { return versionData.get(); }

}  // namespace pkcs11
