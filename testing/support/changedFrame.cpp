/*
 * Puts both strings unescaped between fixed JSON text, so each must already be valid inside JSON
 * quotes.
 */
#include "testing/support/changedFrame.h"

namespace testsupport {

std::string changedFrame(const std::string& subject, const std::string& typeOfChange) {
    return R"({"jsonrpc":"2.0","method":"changed","params":{"subject":")" + subject +
           R"(","typeOfChange":")" + typeOfChange + R"("}})";
}

}  // namespace testsupport
