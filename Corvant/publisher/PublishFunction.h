#pragma once

#include <functional>
#include <string>

// How a part of the server announces a change it has stored: the node's path and one of
// PublisherSubsystem's values of "typeOfChange". The program frame hands one to every part that
// writes the store.
using PublishFunction = std::function<void(const std::string& subject, const std::string& typeOfChange)>;
