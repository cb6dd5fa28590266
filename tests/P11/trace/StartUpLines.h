#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

// Checks a log file's lines: the two lines logging writes when it starts, each after the file
// output's and the hub's stamps, the library information and then an empty message.
inline void expectStartUpLines(const std::vector<std::string>& lines) {
    const std::string stamps =
        R"(\[\d{4}/\d{1,2}/\d{1,2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[msg\]\[\d+:0x[0-9a-f]+\]\[PKCS11\])";
    ASSERT_EQ(2u, lines.size());
    // The build's date has a blank-padded day.
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(stamps + R"(Halvenor PKCS#11 Quillora module v0\.1, )"
                                      R"(timestamp: [A-Z][a-z]{2} [ 123]\d \d{4} \d{2}:\d{2}:\d{2})")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(stamps))) << lines[1];
}
