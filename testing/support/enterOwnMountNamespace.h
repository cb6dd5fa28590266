#pragma once

namespace testsupport {

// Moves the calling thread into a mount namespace of its own, whose mounts reach no other namespace
// and vanish with the last process in it, even one that is killed; the processes it starts from then
// on share it. False when it cannot.
bool enterOwnMountNamespace();

}  // namespace testsupport
