// Certificates for the receiver's HTTPS, made for each suite that needs them.
#pragma once

#include <string>

// A self-signed certificate for the common name NAME and the subject
// alternative name ALT ("IP:127.0.0.1", "DNS:stats.example.org"): KEY and
// CERT are written, in PEM.
void make_test_certificate(const std::string& name, const std::string& alt, const std::string& key,
                           const std::string& cert);
