/*
 * Runs store access and announcements through one shared ConnectorContext. The store call comes
 * first in each method, and its status decides whether the change is published.
 */
#include "Corvant/subsystem/ChangeWriter.h"

#include <Poco/Format.h>

#include "Corvant/subsystem/PublisherSubsystem.h"

// Only a reference is kept, so the context must outlive this writer.
ChangeWriter::ChangeWriter(const ConnectorContext& context) : context(context) {}

bool ChangeWriter::write(const std::string& path, const nlohmann::json& value) const {
    // dump() throws json::type_error when a string in the value is not valid UTF-8; nothing is
    // written then.
    const leveldb::Status status = context.store->Write(path, value.dump());
    if (!status.ok())
        context.logger.error(Poco::format("[%s] cannot store %s: %s", context.name, path, status.ToString()));
    return status.ok();
}

bool ChangeWriter::store(const std::string& path, const nlohmann::json& value) const {
    if (!write(path, value)) return false;
    context.publish(path, PublisherSubsystem::PUB_UPDATE);
    return true;
}

bool ChangeWriter::remove(const std::string& path) const {
    const leveldb::Status status = context.store->Delete(path);
    if (!status.ok()) {
        context.logger.error(
            Poco::format("[%s] cannot delete %s: %s", context.name, path, status.ToString()));
        return false;
    }
    context.publish(path, PublisherSubsystem::PUB_REMOVAL);
    return true;
}
