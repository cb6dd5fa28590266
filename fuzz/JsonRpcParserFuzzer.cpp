// Arbitrary bytes through the JSON-RPC reader, as a request frame or as a reply. The only failures
// the reader may raise are its protocol errors; whatever it accepts must write out again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Protocol/jsonrpc/Parser.h"
#include "Protocol/jsonrpc/ProtocolError.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        if (const auto entity = jsonrpc::parse(text)) {
            entity->toString();
        }
    } catch (const jsonrpc::ProtocolError&) {
    }
    try {
        jsonrpc::parseResponse(text).toString();
    } catch (const jsonrpc::ProtocolError&) {
    }
    return 0;
}
