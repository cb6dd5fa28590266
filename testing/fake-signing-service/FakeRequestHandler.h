#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

#include "FakeServiceModel.h"

namespace fake {

// Serves one request: logs it, applies the first matching fault rule and answers from the model.
class FakeRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit FakeRequestHandler(FakeServiceModel& model) : model(model) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request,
                       Poco::Net::HTTPServerResponse& response) override;

private:
    FakeServiceModel& model;
};

}  // namespace fake
