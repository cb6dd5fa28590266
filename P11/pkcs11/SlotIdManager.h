#pragma once

namespace pkcs11 {

// Hands out slot identifiers; the module has no slot yet, so it hands out none.
class SlotIdManager {};

}  // namespace pkcs11
