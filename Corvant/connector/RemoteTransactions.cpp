/*
 * Carries out the parts of a remote transaction's life that do not depend on the request type. The
 * polling template in the header asks judge after each answer whether to go on, but applies the
 * deadline and the stop check before acting on the verdict. A done answer that arrives after the
 * deadline therefore still counts as a timeout. Removal is a single request whose failure goes no
 * further than the log.
 */
#include "Corvant/connector/RemoteTransactions.h"

#include "Corvant/tavrel/DeleteTransaction.h"

RemoteTransactions::RemoteTransactions(Poco::Logger& logger, std::string name, PollSettings settings)
    : logger(logger), name(std::move(name)), settings(std::move(settings)) {}

// The unsigned comparison takes 0, 1 and 2 as pending, while -1 becomes 4294967295 and goes on to
// the switch. A state without a case of its own keeps the polling going until the deadline.
RemoteTransactions::Verdict RemoteTransactions::judge(tavrel::TransactionState state) {
    const auto value = static_cast<std::int32_t>(state);
    // Negative states count as unknown ones, not as the low pending ones.
    if (static_cast<std::uint32_t>(value) < 3) return Verdict::Pending;
    switch (state) {
        case tavrel::TransactionState::Done:
            return Verdict::Done;
        case tavrel::TransactionState::NotAuthorized:
        case tavrel::TransactionState::Failed:
        case tavrel::TransactionState::TimedOut:
            return Verdict::Failed;
        default:
            return Verdict::Pending;
    }
}

// Last resort of failureText, reached when the answer carries neither a description nor an error
// code.
std::string RemoteTransactions::stateText(tavrel::TransactionState state) {
    return state == tavrel::TransactionState::NotAuthorized ? "NOTAUTHORIZED"
                                                            : "ERROR Tavrel unexpected response";
}

// The code only selects the prefix; the description goes in as an argument, so percent signs in it
// are not read as format directives.
void RemoteTransactions::logPollFailure(tavrel::tavrel_error code, const std::string& description) const {
    const char* format = "[TavrelSubsystem::Connector::tavrelProcessTransaction]  %s";
    switch (code) {
        case tavrel::tavrel_timeout:
            format = "TavrelSubsystem::Connector::tavrelProcessTransaction timeout]  %s";
            break;
        case tavrel::tavrel_json_error:
            format = "[TavrelSubsystem::Connector::tavrelProcessTransaction json parse]  %s";
            break;
        case tavrel::tavrel_failure:
            format = "[TavrelSubsystem::Connector::tavrelProcessTransaction HTTP error]  %s";
            break;
        default:
            break;
    }
    logger.error(Poco::format(format, description));
}

std::string RemoteTransactions::shutdownText() const { return Poco::format("[%s] shutdown.", name); }

void RemoteTransactions::tavrelRemoveTransaction(Poco::Net::HTTPClientSession& session,
                                                 const std::string& accountId, tavrel::TransactionKind kind,
                                                 const std::string& transactionId) {
    logger.debug(Poco::format("[TavrelSubsystem::Connector::tavrelRemoveTransaction]  %s", transactionId));
    tavrel::DeleteTransaction request(accountId, kind, transactionId);
    tavrel::TransactionInfo answer;
    const tavrel::ErrorPair result = tavrel::tavrelProcess(session, logger, name, request, answer);
    if (tavrel::getErrCode(result) != tavrel::tavrel_ok)
        logger.error(Poco::format("[TavrelSubsystem::Connector::tavrelRemoveTransaction]  %s",
                                  tavrel::getErrDescription(result)));
}
