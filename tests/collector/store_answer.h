// The value that a store entry answered, for a test that needs the store to
// work: a failure is thrown with the store's reason, so that the test fails
// there and says why.
#pragma once

#include <stdexcept>
#include <utility>

#include "collector/store/store_outcome.h"

template <class T>
T store_value(userstat_collector::store_outcome<T> answer) {
    if (!answer) throw std::runtime_error(answer.error);
    return std::move(*answer.value);
}

inline void store_value(const userstat_collector::store_outcome<void>& answer) {
    if (!answer) throw std::runtime_error(answer.error);
}

// Whether the store refused the work, as opposed to being unavailable.
template <class T>
bool store_refused(const userstat_collector::store_outcome<T>& answer) {
    return !answer && answer.kind == userstat_collector::store_fault::refused;
}
