/*
 * Creates three key pairs and their certificates in memory, then writes them out as PEM files. All
 * the work happens in the constructor, so the paths are ready to use once it returns.
 */
#include "TestCertificates.h"

#include <openssl/obj_mac.h>

#include <fstream>

namespace fake {

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing pushes buffered bytes out, so a full disk is noticed here; a failed open also ends
    // up here.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Members are built in declaration order, which must keep keys before certificates and caCert
// before serverCert, whose issue() call takes pointers to the CA's certificate and key. The
// directory must already exist, as opening a file does not create it.
TestCertificates::TestCertificates(const std::string& directory)
    : dir(directory),
      caKey(2048),
      serverKey(2048),
      selfKey(2048),
      caCert(Certificate::issue(caKey, "Quillora Test CA",
                                {{NID_basic_constraints, "critical,CA:TRUE"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                 {NID_subject_key_identifier, "hash"}})),
      serverCert(Certificate::issue(serverKey, "localhost",
                                    {{NID_basic_constraints, "CA:FALSE"},
                                     {NID_subject_alt_name, "DNS:localhost"},
                                     {NID_ext_key_usage, "serverAuth"}},
                                    &caCert, &caKey)),
      selfCert(Certificate::issue(
          selfKey, "localhost",
          {{NID_basic_constraints, "CA:FALSE"}, {NID_subject_alt_name, "DNS:localhost"}})) {
    writeFile(caFile(), caCert.pem());
    writeFile(serverCertFile(), serverCert.pem());
    writeFile(serverKeyFile(), serverKey.privateKeyPem());
    writeFile(selfSignedCertFile(), selfCert.pem());
    writeFile(selfSignedKeyFile(), selfKey.privateKeyPem());
}

}  // namespace fake
