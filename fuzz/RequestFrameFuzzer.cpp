// Arbitrary bytes as one request frame through the server's request handling: parsed, dispatched,
// served against an in-memory store and answered. The handling raises nothing and every reply is
// JSON (or the empty frame). Each input starts from an empty store.
#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NullChannel.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "Corvant/methods/CommandDispatcher.h"
#include "Corvant/methods/handleRequest.h"
#include "Corvant/store/LDB.h"
#include "Protocol/jsonrpc/Batch.h"
#include "Protocol/jsonrpc/Parser.h"
#include "Protocol/jsonrpc/ProtocolError.h"
#include "Protocol/jsonrpc/Request.h"

namespace {

class Server {
public:
    Server() : store(std::make_shared<LDB>()) {
        if (!store->open().ok()) throw std::runtime_error("no in-memory store");
        // Traced at the finest level, so that the redacted trace lines are written too.
        Poco::Logger& logger = Poco::Logger::get("RequestFrameFuzzer");
        logger.setChannel(Poco::AutoPtr<Poco::NullChannel>(new Poco::NullChannel));
        logger.setLevel(Poco::Message::PRIO_TRACE);
        dispatcher = std::make_unique<CommandDispatcher>(
            store, [](const std::string&, const std::string&) {}, logger);
    }

    std::string serve(const std::string& frame) {
        std::string reply = handleRequest(*dispatcher, frame);
        const auto keys = store->listKeysStarting("");
        for (const std::string& key : *keys) store->Delete(key);
        return reply;
    }

private:
    std::shared_ptr<LDB> store;
    std::unique_ptr<CommandDispatcher> dispatcher;
};

bool isShutdown(const jsonrpc::Entity& entity) {
    return entity.kind() == jsonrpc::Entity::Kind::request &&
           static_cast<const jsonrpc::Request&>(entity).method() == "shutdown";
}

// "shutdown" ends the process that serves it, by design; such frames are left out.
bool asksForShutdown(const std::string& frame) {
    try {
        const auto entity = jsonrpc::parse(frame);
        if (!entity) return false;
        if (entity->kind() != jsonrpc::Entity::Kind::batch) return isShutdown(*entity);
        for (const auto& element : static_cast<const jsonrpc::Batch&>(*entity).entities()) {
            if (isShutdown(*element)) return true;
        }
    } catch (const jsonrpc::ProtocolError&) {
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Server server;
    const std::string frame(reinterpret_cast<const char*>(data), size);
    if (asksForShutdown(frame)) return 0;
    const std::string reply = server.serve(frame);
    if (!reply.empty() && !jsonrpc::Json::accept(reply)) __builtin_trap();
    return 0;
}
