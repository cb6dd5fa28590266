#include "TemplateCases.h"
