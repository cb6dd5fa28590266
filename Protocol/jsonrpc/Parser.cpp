#include "Protocol/jsonrpc/Parser.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "Protocol/jsonrpc/Batch.h"
#include "Protocol/jsonrpc/Error.h"
#include "Protocol/jsonrpc/Id.h"
#include "Protocol/jsonrpc/Notification.h"
#include "Protocol/jsonrpc/ParseError.h"
#include "Protocol/jsonrpc/Request.h"
#include "Protocol/jsonrpc/RequestError.h"

namespace jsonrpc {
namespace {

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

Json* member(Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isMessage(const Json& value) {
    return value.is_object() &&
           (value.contains("method") || value.contains("result") || value.contains("error"));
}

// An integer that fits an int; a code that does not would be read as another number.
std::optional<int> readCode(const Json& value) {
    const bool fits = value.is_number_unsigned()
                          ? value.get<std::uint64_t>() <= std::numeric_limits<int>::max()
                          : value.is_number_integer() &&
                                value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                value.get<std::int64_t>() <= std::numeric_limits<int>::max();
    return fits ? std::optional<int>(value.get<int>()) : std::nullopt;
}

std::optional<Error> readError(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const Json* code = member(value, "code");
    const Json* message = member(value, "message");
    const auto number = code == nullptr ? std::nullopt : readCode(*code);
    if (!number || message == nullptr || !message->is_string()) {
        return std::nullopt;
    }
    const Json* data = member(value, "data");
    return Error(*number, message->get<std::string>(), data == nullptr ? Json() : *data);
}

// The id of a message object; nothing when it has none or an invalid one.
std::optional<Id> idOf(const Json& object) {
    const Json* id = member(object, "id");
    return id == nullptr ? std::nullopt : Id::fromJson(*id);
}

bool isVersion2(const Json& object) {
    const Json* version = member(object, "jsonrpc");
    return version != nullptr && *version == "2.0";
}

// The response a message object without "method" stands for, with that id, or nullptr when it
// breaks the rules. The response takes over the result, which the object then no longer holds.
std::shared_ptr<Response> readResponse(Json& object, const std::optional<Id>& id) {
    Json* result = member(object, "result");
    const Json* error = member(object, "error");
    if (!id || (result == nullptr) == (error == nullptr)) {
        return nullptr;
    }
    if (result != nullptr) {
        return std::make_shared<Response>(*id, std::move(*result));
    }
    const auto readable = readError(*error);
    return readable ? std::make_shared<Response>(*id, *readable) : nullptr;
}

// The entity a message object stands for, or nullptr when it breaks the rules. The entity takes
// over the params or the result, which the object then no longer holds.
std::shared_ptr<Entity> readMessage(Json& object) {
    if (!isVersion2(object)) {
        return nullptr;
    }
    const auto id = idOf(object);
    if (Json* method = member(object, "method")) {
        Json* params = member(object, "params");
        if (!method->is_string() || (params != nullptr && !params->is_object() && !params->is_array())) {
            return nullptr;
        }
        const bool isNotification = !object.contains("id");
        if (!isNotification && !id) {
            return nullptr;
        }
        Json given = params == nullptr ? Json() : std::move(*params);
        if (isNotification) {
            return std::make_shared<Notification>(method->get<std::string>(), std::move(given));
        }
        return std::make_shared<Request>(*id, method->get<std::string>(), std::move(given));
    }
    return readResponse(object, id);
}

// A message object, or nullptr for a value that is no message.
std::shared_ptr<Entity> readSingle(Json& value) {
    if (!isMessage(value)) {
        return nullptr;
    }
    auto entity = readMessage(value);
    if (!entity) {
        throw RequestError(Error::invalidRequest(), idOf(value).value_or(Id()));
    }
    return entity;
}

std::shared_ptr<Entity> readBatch(Json& array) {
    if (array.empty()) {
        throw RequestError(Error::invalidRequest("Invalid request"), Id());
    }
    auto batch = std::make_shared<Batch>();
    for (Json& element : array) {
        try {
            auto entity = readSingle(element);
            batch->add(entity ? entity : std::make_shared<Error>(Error::invalidRequest()));
        } catch (const RequestError& rejected) {
            batch->add(std::make_shared<RequestError>(rejected));
        }
    }
    return batch;
}

// Whether no array or object of the text lies deeper than maxDepth. One pass over the text,
// counting brackets outside strings; exact for every JSON text, and the parser refuses the rest.
bool nestingWithinBound(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

Json parseJson(const std::string& text) {
    if (!nestingWithinBound(text)) {
        throw ParseError();
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception&) {
        // Besides syntax errors, a number beyond the range of a double is refused as out of range.
        throw ParseError();
    }
}

std::shared_ptr<Entity> parse(const std::string& text) {
    Json value = parseJson(text);
    return value.is_array() ? readBatch(value) : readSingle(value);
}

Response parseResponse(const std::string& text) {
    Json value = parseJson(text);
    if (value.is_object() && !value.contains("method") && isVersion2(value)) {
        const Json* id = member(value, "id");
        if (const auto response =
                readResponse(value, id ? std::optional<Id>(Id::ofReply(*id)) : std::nullopt)) {
            return std::move(*response);
        }
    }
    throw ParseError("Invalid JSONRPC response.");
}

}  // namespace jsonrpc
