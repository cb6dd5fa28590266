#pragma once

#include <gtest/gtest.h>

#include <string>

// Runs action and expects it to throw Exception with exactly the given text.
template <typename Exception, typename Action>
void expectThrowWithText(Action action, const std::string& text) {
    try {
        action();
        FAIL() << "expected an exception with the text: " << text;
    } catch (const Exception& e) {
        EXPECT_EQ(text, e.what());
    }
}
