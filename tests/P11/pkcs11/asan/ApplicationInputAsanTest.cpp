// The cases that take values straight from an application, under AddressSanitizer and
// UndefinedBehaviorSanitizer.
#include "CompareCases.h"
#include "SetAttributeCases.h"
#include "TemplateCases.h"
