/*
 * Turns the "openSSL.client." keys into context parameters, builds the context, then sets its host
 * name check and its certificate handler before returning it. Each call makes a new context, and
 * later changes to the configuration do not reach one already built.
 */
#include "Corvant/tavrel/tlsClientContext.h"

#include <Poco/Net/AcceptCertificateHandler.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/Utility.h>

Poco::Net::Context::Ptr tlsClientContext(const Poco::Util::AbstractConfiguration& config) {
    using Poco::Net::Context;
    // Must come before the Context is made, whose constructor already calls into OpenSSL.
    Poco::Net::initializeSSL();
    const std::string prefix = "openSSL.client.";

    Context::Params params;
    params.privateKeyFile = config.getString(prefix + "privateKeyFile", "");
    params.certificateFile = config.getString(prefix + "certificateFile", "");
    // The key is "caConfig", as in Poco's own SSL configuration, although the parameter is named
    // caLocation.
    params.caLocation = config.getString(prefix + "caConfig", "");
    // Strict, unlike relaxed, also checks the certificate's name for loopback hosts.
    params.verificationMode =
        Poco::Net::Utility::convertVerificationMode(config.getString(prefix + "verificationMode", "strict"));
    // The 9 stands in for an absent key only; a value that is not an integer throws.
    params.verificationDepth = config.getInt(prefix + "verificationDepth", 9);
    params.loadDefaultCAs = config.getBool(prefix + "loadDefaultCAFile", true);
    // Set only when configured, because an empty default would overwrite the cipher list that
    // Params starts with.
    if (config.has(prefix + "cipherList")) params.cipherList = config.getString(prefix + "cipherList");

    auto context = Poco::makeAuto<Context>(Context::TLS_CLIENT_USE, params);
    // Without it the TLS layer checks no host name at all.
    context->enableExtendedCertificateVerification(config.getBool(prefix + "extendedVerification", true));

    // Only the exact name "AcceptCertificateHandler" selects the accepting handler; an absent,
    // misspelt or other name gets the rejecting one.
    Context::InvalidCertificateHandlerPtr handler;
    if (config.getString(prefix + "invalidCertificateHandler.name", "RejectCertificateHandler") ==
        "AcceptCertificateHandler")
        handler = Poco::makeShared<Poco::Net::AcceptCertificateHandler>(false);
    else
        handler = Poco::makeShared<Poco::Net::RejectCertificateHandler>(false);
    context->setInvalidCertificateHandler(handler);
    return context;
}
