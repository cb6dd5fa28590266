#pragma once

#include <openssl/x509.h>

#include <string>

// The common name of the certificate's subject as UTF-8, empty when it has none. The name is
// converted from the string type the certificate declares (a Teletex name as Latin-1, a BMP name as
// UCS-2, ...); bytes that still cannot be read as UTF-8 become U+FFFD, so that no name can make the
// card node that carries it unwritable.
std::string subjectCommonName(const X509& certificate);
