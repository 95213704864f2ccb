#pragma once
// Reduces the core's output to clean lines for the application's log.
//
// - "NN => message" progress lines and the core's other plain standard-output lines pass unchanged.
// - Timestamped log lines "[time] [thread] [level] message": trace and debug are dropped; info
//   keeps the message without its memory statistics; warnings become "Warning: message", each
//   distinct text once per run (the core repeats some thousands of times), the first 4096 distinct
//   texts only, then one "Warning: further warnings are left out."; error and fatal
//   become "Error: message" on standard error.
// - Plain lines on the core's standard error are its error reports ("Unknown option --x",
//   "No such file: a.3mf"): they go to standard error, prefixed "Error: " unless they already
//   begin with "Error".
// - The usage text that the core prints after a command-line error is dropped.

#include <string>
#include <string_view>
#include <unordered_set>

namespace quenlo {

class OutputFilter {
public:
    enum class Target { none, standardOutput, standardError };
    struct Result {
        Target target = Target::none;
        std::string_view text; // valid until the next call
    };

    // One line of the core's output, without its line feed.
    Result filter(std::string_view line, bool fromStandardError);

private:
    Result logLine(std::string_view level, std::string_view message);
    Result emit(Target target, std::string_view prefix, std::string_view text);

    static constexpr std::size_t kMaxDistinctWarnings = 4096;
    bool inUsage_ = false;
    bool warningsOmitted_ = false;
    std::unordered_set<std::string> warningsSeen_;
    std::string scratch_;
};

// True for "NN => message" (one to three digits, optional spaces, "=>").
bool isProgressLine(std::string_view line) noexcept;

} // namespace quenlo
