// Running a piece of a test inside private Linux namespaces, so that tests can
// set up real interfaces, host names and system files without touching the
// machine. The body runs in a forked child; only the text it returns (and
// whether it threw) comes back.
#pragma once

#include <functional>
#include <string>

struct isolated_result {
    bool ok = false;     // the body returned normally
    std::string output;  // what it returned, or the failure when !ok
};

// Forks, unshares the given CLONE_NEW* flags in the child (a new mount
// namespace is made private first), runs the body and reports its result.
isolated_result run_isolated(int clone_flags, const std::function<std::string()>& body);

// Empty when this process can make namespaces; otherwise why not.
std::string namespaces_unavailable_reason();

// Runs a shell command and throws with its text when it fails; for the set-up
// that a body does inside its namespaces.
void sh(const std::string& command);

#define SKIP_WITHOUT_NAMESPACES()                                                    \
    do {                                                                             \
        std::string why_not = namespaces_unavailable_reason();                       \
        if (!why_not.empty()) GTEST_SKIP() << "namespaces unavailable: " << why_not; \
    } while (0)
