#pragma once

#include <Poco/Util/Application.h>

#include <exception>
#include <memory>
#include <utility>

#include "Corvant/StartUpFailure.h"

// One of the server's subsystems, started in the order added and stopped in reverse. An error of
// its start goes to the shared record instead of ending the framework's start loop; it does not
// start once an earlier one has failed, and only a subsystem that started is stopped. So the frame
// can stop the started ones, the later before the earlier, before the error leaves start-up.
template <class S>
class OrderedStart : public S {
public:
    template <class... Args>
    explicit OrderedStart(std::shared_ptr<StartUpFailure> failure, Args&&... args)
        : S(std::forward<Args>(args)...), failure(std::move(failure)) {}

protected:
    void initialize(Poco::Util::Application& app) override {
        if (failure->happened()) return;
        try {
            S::initialize(app);
            started = true;
        } catch (...) {
            failure->record(std::current_exception());
        }
    }

    void uninitialize() override {
        if (!started) return;
        started = false;
        S::uninitialize();
    }

private:
    const std::shared_ptr<StartUpFailure> failure;
    bool started = false;
};
