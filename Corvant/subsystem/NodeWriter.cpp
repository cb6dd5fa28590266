/*
 * Passes node values to the store and change notices to the publisher. writeAndPublish joins both
 * steps, while a caller of write alone must look at its result before publishing.
 */
#include "Corvant/subsystem/NodeWriter.h"

#include <Poco/Format.h>

#include <utility>

// The store, publisher and logger are held by reference and must outlive this writer.
NodeWriter::NodeWriter(LDB& store, PublisherSubsystem& publisher, std::string subsystemName,
                       Poco::Logger& logger)
    : store(store), publisher(publisher), name(std::move(subsystemName)), logger(logger) {}

bool NodeWriter::write(const std::string& path, const std::string& value) const {
    const leveldb::Status status = store.Write(path, value);
    if (!status.ok())
        logger.error(Poco::format("[%s] database write error %s: %s", name, path, status.ToString()));
    return status.ok();
}

void NodeWriter::publish(const std::string& path, const std::string& typeOfChange) const {
    publisher.publish(path, typeOfChange);
}

bool NodeWriter::writeAndPublish(const std::string& path, const std::string& value,
                                 const std::string& typeOfChange) const {
    if (!write(path, value)) return false;
    // Comes after the write, so that a subscriber reading the node on this notice does not find
    // the old value.
    publish(path, typeOfChange);
    return true;
}
