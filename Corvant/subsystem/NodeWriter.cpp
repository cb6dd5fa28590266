#include "Corvant/subsystem/NodeWriter.h"

#include <Poco/Format.h>

#include "Corvant/subsystem/PublisherSubsystem.h"

NodeWriter::NodeWriter(const ConnectorContext& context) : context(context) {}

bool NodeWriter::store(const std::string& path, const nlohmann::json& value) const {
    const leveldb::Status status = context.store->Write(path, value.dump());
    if (!status.ok()) {
        context.logger.error(Poco::format("[%s] cannot store %s: %s", context.name, path, status.ToString()));
        return false;
    }
    context.publish(path, PublisherSubsystem::PUB_UPDATE);
    return true;
}

bool NodeWriter::remove(const std::string& path) const {
    const leveldb::Status status = context.store->Delete(path);
    if (!status.ok()) {
        context.logger.error(Poco::format("[%s] cannot delete %s: %s", context.name, path, status.ToString()));
        return false;
    }
    context.publish(path, PublisherSubsystem::PUB_REMOVAL);
    return true;
}
