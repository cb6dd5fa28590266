/*
 * Has the shared InterruptCleanup instance make the directory from a name pattern, keeps the path
 * it returns, and hands that path to the same instance for removal.
 */
#include "testing/support/TemporaryDirectory.h"

#include "testing/support/InterruptCleanup.h"

namespace testsupport {

TemporaryDirectory::TemporaryDirectory()
    : directory(InterruptCleanup::instance().makeDirectory(std::filesystem::temp_directory_path() /
                                                           "quillora-test-XXXXXX")) {}

TemporaryDirectory::~TemporaryDirectory() { InterruptCleanup::instance().removeDirectory(directory); }

const std::filesystem::path& TemporaryDirectory::path() const { return directory; }

}  // namespace testsupport
