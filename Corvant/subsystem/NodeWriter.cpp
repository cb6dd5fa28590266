#include "Corvant/subsystem/NodeWriter.h"

#include <Poco/Format.h>

#include <utility>

NodeWriter::NodeWriter(LDB& store, PublisherSubsystem& publisher, std::string subsystemName, Poco::Logger& logger)
    : ldb(store),
      announce([&publisher](const std::string& path, const std::string& type) { publisher.publish(path, type); }),
      name(std::move(subsystemName)),
      logger(logger) {}

NodeWriter::NodeWriter(const ConnectorContext& context)
    : ldb(*context.store), announce(context.publish), name(context.name), logger(context.logger) {}

bool NodeWriter::write(const std::string& path, const std::string& value) const {
    const leveldb::Status status = ldb.Write(path, value);
    if (!status.ok()) logger.error(Poco::format("[%s] database write error %s: %s", name, path, status.ToString()));
    return status.ok();
}

void NodeWriter::publish(const std::string& path, const std::string& typeOfChange) const {
    announce(path, typeOfChange);
}

bool NodeWriter::writeAndPublish(const std::string& path, const std::string& value,
                                 const std::string& typeOfChange) const {
    if (!write(path, value)) return false;
    publish(path, typeOfChange);
    return true;
}

bool NodeWriter::store(const std::string& path, const nlohmann::json& value) const {
    return writeAndPublish(path, value.dump(), PublisherSubsystem::PUB_UPDATE);
}

bool NodeWriter::remove(const std::string& path) const {
    const leveldb::Status status = ldb.Delete(path);
    if (!status.ok()) {
        logger.error(Poco::format("[%s] database delete error %s: %s", name, path, status.ToString()));
        return false;
    }
    publish(path, PublisherSubsystem::PUB_REMOVAL);
    return true;
}
