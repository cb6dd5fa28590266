#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "FakeServiceModel.h"

namespace fake {

// Gives every request of the server a handler that answers from the model.
class FakeHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit FakeHandlerFactory(FakeServiceModel& model) : model(model) {}

    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override;

private:
    FakeServiceModel& model;
};

}  // namespace fake
