// The cases that take values straight from an application, under AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include "tests/P11/objects/CompareCases.h"
#include "tests/P11/objects/SetAttributeCases.h"
#include "tests/P11/objects/TemplateCases.h"
