// How every function of the host and of the collector that can fail
// answers: the value it made, or why there is none. One shape, so that each
// caller asks the same question and passes on the same text.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace userstat_outcome {

// Why something failed, on its way into an outcome: `return failure{why};`.
struct failure {
    std::string why;
};

template <class T>
struct outcome {
    std::optional<T> value;  // present on success
    std::string error;       // why there is no value; empty on success

    outcome(const T& made) : value(made) {}
    outcome(T&& made) : value(std::move(made)) {}
    outcome(failure failed) : error(std::move(failed.why)) {}

    explicit operator bool() const { return value.has_value(); }
};

// For a function that makes nothing: it succeeded when there is no error.
template <>
struct outcome<void> {
    std::string error;  // why it failed; empty on success

    outcome() = default;
    outcome(failure failed) : error(std::move(failed.why)) {}

    explicit operator bool() const { return error.empty(); }
};

}  // namespace userstat_outcome
