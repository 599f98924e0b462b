/*
 * Runs one openssl command that writes a new unencrypted 2048-bit RSA key and a self-signed
 * certificate valid for two days.
 */
#include "tests/integration/harness/certificates.h"

#include "tests/support/isolated.h"

void make_test_certificate(const std::string& name, const std::string& alt, const std::string& key,
                           const std::string& cert) {
    sh("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj '/CN=" + name +
       "' -addext 'subjectAltName=" + alt + "' -keyout '" + key + "' -out '" + cert + "' 2>/dev/null");
}
