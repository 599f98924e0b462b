// What every public entry of the store answers: the collector's one error
// shape (outcome.h), and on failure its kind, since the two kinds call for
// different answers. Inside the store the statements throw (database.h);
// each entry turns what its body threw into its outcome once, with
// store_call, so that no exception leaves the store.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "collector/outcome.h"

namespace userstat_collector {

// The store cannot take writes now (PostgreSQL is down, the file is
// read-only or its disk full) but may again later: answered 503. Thrown
// inside the store only; callers see store_fault::unavailable.
class store_unavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class store_fault {
    // As store_unavailable: the same work may succeed later, so the
    // collector answers 503 and tries again.
    unavailable,
    // The store refused the work itself (a statement, a value, a schema it
    // cannot read, a file that is not there) or it failed otherwise: the
    // same work fails again.
    refused,
};

// Why a store entry failed, and of which kind: `return store_failure{...};`.
struct store_failure {
    store_fault kind;
    std::string why;
};

template <class T>
struct store_outcome : outcome<T> {
    store_fault kind = store_fault::refused;  // on failure only

    store_outcome(const T& made) : outcome<T>(made) {}
    store_outcome(T&& made) : outcome<T>(std::move(made)) {}
    store_outcome(store_failure failed) : outcome<T>(failure{std::move(failed.why)}), kind(failed.kind) {}

    bool unavailable() const { return !*this && kind == store_fault::unavailable; }
    // The failure, to pass on from an entry that answers another value.
    store_failure fault() const { return {kind, this->error}; }
};

template <>
struct store_outcome<void> : outcome<void> {
    store_fault kind = store_fault::refused;  // on failure only

    store_outcome() = default;
    store_outcome(store_failure failed) : outcome<void>(failure{std::move(failed.why)}), kind(failed.kind) {}

    bool unavailable() const { return !*this && kind == store_fault::unavailable; }
    store_failure fault() const { return {kind, error}; }
};

// The boundary itself: runs `body`, whose statements may throw, and answers
// what it returned, or what it threw with its kind. Also for a reader above
// the store that runs statements of its own (the report).
template <class Body>
auto store_call(Body&& body) -> store_outcome<std::invoke_result_t<Body&>> {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
            body();
            return {};
        } else {
            return body();
        }
    } catch (const store_unavailable& fault) {
        return store_failure{store_fault::unavailable, fault.what()};
    } catch (const std::exception& fault) {
        return store_failure{store_fault::refused, fault.what()};
    }
}

}  // namespace userstat_collector
