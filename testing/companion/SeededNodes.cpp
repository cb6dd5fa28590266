/*
 * Creates nodes through the companion and remembers their subjects in order, so that a node added
 * below an earlier one is removed before it.
 */
#include "companion/SeededNodes.h"

#include <stdexcept>

#include "companion/Companion.h"

SeededNodes::SeededNodes(Companion& companion) : _companion(companion) {}

SeededNodes::~SeededNodes() {
    for (auto subject = _subjects.rbegin(); subject != _subjects.rend(); ++subject)
        _companion.remove(*subject);
}

void SeededNodes::add(const std::string& subject, const nlohmann::json& data) {
    const auto created = _companion.create(subject, data);
    // An error reply reads as null.
    if (!created || created->is_null()) throw std::runtime_error("the server did not create " + subject);
    // Reached only after a successful create, so a refused subject is not removed later.
    _subjects.push_back(subject);
}
