#pragma once
// Helpers shared by the engine tests: a way to wait for a coroutine that may throw (scratch folders
// and working-folder overrides come from support/TestFiles.h).

#include "support/TestFiles.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace vellomar::testing {

// What a task ended with: its value, or the exception it threw.
template <class T> struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
};

template <class T> QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task)
{
    Outcome<T> outcome;
    try {
        outcome.value = co_await task;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    co_return outcome;
}

// The names in a folder, sorted.
inline std::vector<std::string> listing(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the event loop until the task ends. QCoro::waitFor never returns when the awaited task
// throws, so the exception is caught inside the loop and handed back as a value.
template <class T> Outcome<T> waitForOutcome(QCoro::Task<T> task) { return QCoro::waitFor(capture(std::move(task))); }

// The exception an outcome holds, rethrown as E; null when it holds a value or another type.
template <class E, class T> std::optional<E> errorAs(const Outcome<T>& outcome)
{
    if (!outcome.error)
        return std::nullopt;
    try {
        std::rethrow_exception(outcome.error);
    } catch (const E& error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace vellomar::testing
