#pragma once

#include <string>

#include "Certificate.h"
#include "RsaKey.h"

namespace fake {

// TLS material made at test time and written as PEM files into a directory: a test CA, a server
// certificate for "DNS:localhost" issued by it, and a self-signed "DNS:localhost" certificate.
class TestCertificates {
public:
    explicit TestCertificates(const std::string& directory);

    std::string caFile() const { return dir + "/ca.pem"; }
    std::string serverCertFile() const { return dir + "/server.pem"; }
    std::string serverKeyFile() const { return dir + "/server-key.pem"; }
    std::string selfSignedCertFile() const { return dir + "/self.pem"; }
    std::string selfSignedKeyFile() const { return dir + "/self-key.pem"; }

private:
    std::string dir;
    RsaKey caKey;
    RsaKey serverKey;
    RsaKey selfKey;
    Certificate caCert;
    Certificate serverCert;
    Certificate selfCert;
};

}  // namespace fake
