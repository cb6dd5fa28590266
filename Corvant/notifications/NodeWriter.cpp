/*
 * Asks the store first and announces second, so a refused change ends in a log line and false
 * before publish is reached. write and publish can also be called singly, and then keeping that
 * order is up to the caller.
 */
#include "Corvant/notifications/NodeWriter.h"

#include <Poco/Format.h>

#include <utility>

#include "Corvant/publisher/PublisherSubsystem.h"

// The store and the logger are kept by reference and must outlive this object; the publish
// function and the name are its own.
NodeWriter::NodeWriter(LDB& store, PublishFunction publish, std::string subsystemName, Poco::Logger& logger)
    : store(store), announce(std::move(publish)), name(std::move(subsystemName)), logger(logger) {}

bool NodeWriter::write(const std::string& path, const std::string& value) const {
    const leveldb::Status status = store.Write(path, value);
    if (!status.ok())
        logger.error(Poco::format("[%s] database write error %s: %s", name, path, status.ToString()));
    return status.ok();
}

void NodeWriter::publish(const std::string& path, const std::string& typeOfChange) const {
    announce(path, typeOfChange);
}

bool NodeWriter::writeAndPublish(const std::string& path, const std::string& value,
                                 const std::string& typeOfChange) const {
    if (!write(path, value)) return false;
    // Nothing is caught here: an exception from the publish function reaches the caller with the
    // value already stored, so false stands for a refused write alone.
    publish(path, typeOfChange);
    return true;
}

bool NodeWriter::removeAndPublish(const std::string& path) const {
    const leveldb::Status status = store.Delete(path);
    if (!status.ok()) {
        logger.error(Poco::format("[%s] database delete error %s: %s", name, path, status.ToString()));
        return false;
    }
    publish(path, PublisherSubsystem::PUB_REMOVAL);
    return true;
}
