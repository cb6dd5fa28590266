/*
 * Brings the provider node up to date with the service and stores the result, whether or not the
 * service could be reached. An Outcome travels through the steps: it starts from the stored node,
 * askService() replaces it with fresh service information and adds the CA certificates, and fail()
 * marks it as failed with a text. store() then turns it into the final node with its sync status.
 */
#include "Corvant/connector/ProviderRefresh.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include "Corvant/connector/exceptionText.h"
#include "Corvant/notifications/NodeWriter.h"
#include "Corvant/publisher/PublisherSubsystem.h"
#include "Corvant/tavrel/GetCACerts.h"
#include "Corvant/tavrel/GetServiceInfo.h"
#include "Corvant/tavrel/SessionTimeouts.h"
#include "Corvant/tavrel/TavrelProcess.h"
#include "Corvant/tavrel/Translation.h"
#include "Corvant/tavrel/withoutUserInfo.h"

ProviderRefresh::ProviderRefresh(const ConnectorContext& context) : context(context) {}

void ProviderRefresh::refreshQuilloraInfo() {
    Outcome outcome;
    nlohmann::json stored;
    std::uint64_t storedRevision = 0;
    try {
        std::string text;
        if (context.store->Read(context.repoPath(), text).ok()) {
            stored = nlohmann::json::parse(text);
            storedRevision = stored.at("caCertificatesRevision").get<std::uint64_t>();
            // Set only after the revision has been read. If the service then fails, the old
            // content is written back with an error status instead of being lost.
            outcome.node = stored;
        }
    } catch (const std::exception&) {
        // An unreadable node only costs what it carried: the CA certificates are fetched again.
    }

    try {
        askService(outcome, stored, storedRevision);
    } catch (const std::exception& e) {
        // Without this the node would keep what it held, "{}" at a first start, and show no failure.
        fail(outcome, exceptionText(e));
        context.logger.critical(Poco::format("[%s] refreshQuilloraInfo: %s", context.name, outcome.failure));
    }
    // Reached after success and after a caught failure alike, so the node shows the result of this
    // attempt.
    store(outcome);
}

// Sends one request and fills `response`. On false the failure is already logged and recorded in
// `outcome`, so callers simply return.
template <typename RequestType, typename ResponseType>
bool ProviderRefresh::ask(Poco::Net::HTTPClientSession& session, RequestType& request, ResponseType& response,
                          Outcome& outcome) const {
    const tavrel::ErrorPair result =
        tavrel::tavrelProcess(session, context.logger, context.name, request, response);
    if (tavrel::getErrCode(result) == tavrel::tavrel_ok) return true;
    fail(outcome, tavrel::getErrDescription(result));
    context.logger.error(Poco::format("[%s]  %s", context.name, outcome.failure));
    return false;
}

void ProviderRefresh::askService(Outcome& outcome, const nlohmann::json& stored,
                                 std::uint64_t storedRevision) {
    const auto session = context.newSession();
    session->setTimeout(SessionTimeouts::refresh());
    try {
        context.logger.debug(Poco::format("[%s] reading Tavrel::QuilloraInfo", context.name));
        tavrel::GetServiceInfo infoRequest;
        tavrel::QuilloraInfo info;
        if (!ask(*session, infoRequest, info, outcome)) return;
        // The node carries the provider's name from the tree, not the one the service sent.
        info.name = context.repoName;
        outcome.node = info;
        // With revision 7 stored, an answer of 7 reuses the stored certificates and 8 fetches
        // them. The revision alone is not enough: a node stored after a failed certificate request
        // may have the new revision but no certificates, and then they are requested again.
        if (info.caCertificatesRevision <= storedRevision && stored.is_object() &&
            stored.contains("certificates")) {
            context.logger.debug(
                Poco::format("[%s] Tavrel::QuilloraInfo caCertificatesRevision match", context.name));
            outcome.node["certificates"] = stored["certificates"];
            return;
        }
        context.logger.debug(Poco::format("[%s] reading Tavrel::CACertsData", context.name));
        tavrel::GetCACerts caRequest;
        tavrel::CACertsData caCerts;
        if (!ask(*session, caRequest, caCerts, outcome)) return;
        outcome.node["certificates"] = nlohmann::json(caCerts)["certificates"];
    } catch (const Poco::TimeoutException& e) {
        // Time-outs are caught ahead of the general Poco exception they derive from. The log gets
        // the detailed text, the node the translation of the exception's name.
        context.logger.error(Poco::format("[%s] TIMEOUT: %s", context.name, e.displayText()));
        fail(outcome, tavrel::translateMessage(e.name()));
    } catch (const Poco::Exception& e) {
        context.logger.critical(Poco::format("[%s] %s", context.name, e.displayText()));
        fail(outcome, tavrel::translateMessage(e.name()));
    }
}

void ProviderRefresh::fail(Outcome& outcome, const std::string& description) const {
    outcome.failed = true;
    outcome.failure = description;
}

void ProviderRefresh::store(Outcome& outcome) const {
    // The node is still null when nothing could be read and the service gave no information.
    // value() would throw on it, hence the object test, while the assignment of the address turns
    // null into an object. A pending check request is cleared after a failure too.
    nlohmann::json& node = outcome.node;
    if (node.is_object() && node.value("syncStatusCheckRequired", nlohmann::json()) == true)
        node["syncStatusCheckRequired"] = false;
    node["address"] = addressText();
    if (outcome.failed) {
        node["syncStatus"] = "sync_error";
        // The code is -1 for every failure here; only the description tells them apart.
        node["syncError"] = {{"code", -1}, {"description", outcome.failure}};
        context.logger.critical(Poco::format(
            "[%s] cannot access QuillaroInfo, Tavrel server not available. Check network connection.",
            context.name));
    } else {
        node["syncStatus"] = "synchronized";
        node.erase("syncError");
        context.logger.debug(Poco::format("[%s] storing QuillaroInfo", context.name));
    }
    // Taken only now, after the service has been asked, so other writers are not held up by a slow
    // request.
    const LDB::WriteGuard guard = context.store->lockWrites();
    context.nodeWriter().writeAndPublish(context.repoPath(), node.dump(), PublisherSubsystem::PUB_UPDATE);
}

std::string ProviderRefresh::addressText() const {
    // Credentials in the address would be readable by every local client of the store.
    return withoutUserInfo(context.uri.toString());
}
