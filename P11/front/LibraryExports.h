#pragma once

#include <p11-kit/pkcs11.h>

// The module's function list: version 2.1 and the 68 exported functions in the standard's order.
extern const CK_FUNCTION_LIST FunctionList;

// The body of C_Finalize, run under the API lock: ends the instance's work and drops it, and
// renews the slot-identifier manager.
extern "C" CK_RV cfinalize();
