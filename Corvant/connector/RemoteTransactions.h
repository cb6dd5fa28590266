#pragma once

#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPClientSession.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "Corvant/connector/PollSettings.h"
#include "Corvant/tavrel/TavrelProcess.h"
#include "Corvant/tavrel/TavrelTypes.h"

// The life of a transaction at the remote service, for both kinds: created with a POST, polled
// with GETs until it ends, the deadline passes or the connector stops, and removed with a DELETE.
class RemoteTransactions {
public:
    RemoteTransactions(Poco::Logger& logger, std::string name, PollSettings settings);

    // True when the service created the transaction; `response` then holds its id. Otherwise
    // `error` holds the failure's description.
    template <typename RequestType, typename ResponseType>
    bool tavrelCreateTransaction(Poco::Net::HTTPClientSession& session, RequestType& request,
                                 ResponseType& response, std::string& error) {
        const tavrel::ErrorPair result = tavrel::tavrelProcess(session, logger, name, request, response);
        if (tavrel::getErrCode(result) == tavrel::tavrel_ok) return true;
        const std::string description = tavrel::getErrDescription(result);
        logger.error(Poco::format("[TavrelSubsystem::Connector::tavrelCreateTransaction]  %s", description));
        error = description;
        return false;
    }

    // Polls until the transaction is done (true) or has failed, timed out or could not be read
    // (false, with `error` set). Every answer read lands in `response`. When the connector is found
    // stopping after an answer within the deadline, whatever its state, throws std::runtime_error
    // "[<name>] shutdown." and leaves the same text in `error`.
    template <typename RequestType, typename ResponseType>
    bool tavrelProcessTransaction(Poco::Net::HTTPClientSession& session, RequestType& request,
                                  ResponseType& response, std::string& error) {
        const PollClock::TimePoint start = settings.clock->now();
        bool firstPause = true;
        for (;;) {
            const tavrel::ErrorPair result = tavrel::tavrelProcess(session, logger, name, request, response);
            if (tavrel::getErrCode(result) != tavrel::tavrel_ok) {
                error = tavrel::getErrDescription(result);
                logPollFailure(tavrel::getErrCode(result), error);
                return false;
            }
            const Verdict verdict = judge(response.state);
            if (verdict == Verdict::Failed) error = failureText(response);
            if (settings.clock->now() - start >= settings.deadline) {
                response.state = tavrel::TransactionState::TimedOut;
                error = "TIMEOUT";
                return false;
            }
            if (settings.stopping()) {
                error = shutdownText();
                throw std::runtime_error(error);
            }
            if (verdict != Verdict::Pending) return verdict == Verdict::Done;
            settings.sleep(firstPause ? settings.firstPause : settings.nextPause);
            firstPause = false;
        }
    }

    // Removes the transaction; a failure is only logged.
    void tavrelRemoveTransaction(Poco::Net::HTTPClientSession& session, const std::string& accountId,
                                 tavrel::TransactionKind kind, const std::string& transactionId);

private:
    enum class Verdict { Pending, Done, Failed };

    static Verdict judge(tavrel::TransactionState state);
    // The state's own text, replaced by what the answer says about the failure.
    template <typename ResponseType>
    static std::string failureText(const ResponseType& response) {
        if (response.errorDescription) return *response.errorDescription;
        if (response.description) return *response.description;
        if (response.errorCode) return std::to_string(*response.errorCode);
        return stateText(response.state);
    }
    static std::string stateText(tavrel::TransactionState state);
    void logPollFailure(tavrel::tavrel_error code, const std::string& description) const;
    std::string shutdownText() const;

    Poco::Logger& logger;
    const std::string name;
    const PollSettings settings;
};
