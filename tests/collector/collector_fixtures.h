// Documents as the plug-in makes them: the example templates filled by the
// plug-in's own fill, with the values of one installation.
#pragma once

#include <map>
#include <string>

#include "collector/store/database.h"
#include "tests/collector/store_answer.h"

struct installation {
    long timestamp = 1798761600;                // 2027-01-01T00:00:00Z
    std::map<std::string, std::string> values;  // by value key; the rest get typical values
};

std::string document_of(const installation& run);

// The document with a number that parses here (as 0) but that PostgreSQL's
// jsonb cannot hold: it refuses the insert.
std::string with_tiny_number(const std::string& document);

// Makes the store refuse, as a constraint would, any document whose product
// is `product`: a fault of that one document's data on either engine.
void refuse_product(userstat_collector::database& db, const std::string& product);

// A fresh store of each engine for the parameterised suites: "sqlite" (a
// file in a temporary folder) or "postgresql" (a database of the test's own
// server). Empty when the engine cannot be had.
std::string new_store(const std::string& engine);

class postgres_instance;
// The test program's own PostgreSQL, started on first use; nullptr when the
// engine is not installed.
postgres_instance* shared_postgres();

// A path in this test program's scratch folder, removed at exit.
std::string scratch_path(const std::string& name);

// A self-signed certificate for 127.0.0.1 and its key, made with openssl in
// the scratch folder as NAME.pem and NAME.key; false if openssl failed.
bool make_certificate(const std::string& name, std::string& cert, std::string& key);
