/*
 * Returns a copy of the text; nothing checks that it is valid UTF-8.
 */
#include "Corvant/store/TextConvert.h"

std::string TextConvert::makeUTF8String(const std::string& text) { return text; }
