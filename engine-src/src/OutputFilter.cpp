/*
 * Sorts each output line by its shape and decides whether it is dropped or passed on, to which
 * stream and with what prefix. filter() tries the shapes in a fixed order: bracketed log line,
 * progress line, then plain text, which is judged by the stream it came from. Log lines go on to
 * logLine(), and whatever is kept leaves through emit(), which builds the text in one shared
 * buffer. The usage flag and the set of warnings carry over from call to call, so lines must be
 * fed in the order they were printed.
 */
#include "OutputFilter.h"

#include "model/TextScan.h"

namespace quenlo {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) noexcept
{
    return text.substr(0, prefix.size()) == prefix;
}

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Takes "[...]" from the front of text (after spaces); false when text does not start with one.
bool takeBracket(std::string_view& text, std::string_view& inside) noexcept
{
    text = vellomar::text::trimSpacesAndTabs(text);
    if (text.empty() || text.front() != '[')
        return false;
    // The front is '[' here, so close is at least 1 and close - 1 cannot wrap; "[]" gives an empty
    // inside.
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
        return false;
    inside = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
    return true;
}

bool beginsWithErrorWord(std::string_view text) noexcept
{
    if (text.size() < 5)
        return false;
    const std::string_view word = text.substr(0, 5);
    return (word[0] == 'E' || word[0] == 'e') && word.substr(1) == "rror";
}

} // namespace

bool isProgressLine(std::string_view line) noexcept
{
    std::size_t i = 0;
    while (i < line.size() && i < 3 && isDigit(line[i]))
        ++i;
    if (i == 0)
        return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    // A fourth digit fails here: "1000 =>" stops after "100" and compares "0 " with "=>". i never
    // exceeds the size, so substr cannot throw.
    return line.substr(i, 2) == "=>";
}

OutputFilter::Result OutputFilter::emit(Target target, std::string_view prefix, std::string_view text)
{
    // Overwrites the text of the previous Result, so text must not point into scratch_.
    scratch_.assign(prefix);
    scratch_.append(text);
    return {target, scratch_};
}

OutputFilter::Result OutputFilter::logLine(std::string_view level, std::string_view message)
{
    message = vellomar::text::trimSpacesAndTabs(message);
    if (message.empty() || level == "trace" || level == "debug")
        return {};
    if (level == "info") {
        if (const std::size_t memory = message.find("Resident memory:"); memory != std::string_view::npos)
            message = vellomar::text::trimSpacesAndTabs(message.substr(0, memory));
        return message.empty() ? Result{} : emit(Target::standardOutput, {}, message);
    }
    if (level == "warning") {
        // Looked up before the limit is tested, so a repeat of a known warning stays silent and
        // does not set off the closing note.
        if (warningsSeen_.contains(std::string(message)))
            return {};
        // A core that prints ever new warnings would grow the set without end: past the limit,
        // one note stands for all further ones.
        if (warningsSeen_.size() >= kMaxDistinctWarnings) {
            if (warningsOmitted_)
                return {};
            warningsOmitted_ = true;
            return emit(Target::standardOutput, {}, "Warning: further warnings are left out.");
        }
        warningsSeen_.emplace(message);
        return emit(Target::standardOutput, "Warning: ", message);
    }
    // Every level not handled above ends here, an unknown one included.
    return emit(Target::standardError, beginsWithErrorWord(message) ? "" : "Error: ", message);
}

OutputFilter::Result OutputFilter::filter(std::string_view raw, bool fromStandardError)
{
    const std::string_view line =
        vellomar::text::trimSpacesAndTabs(!raw.empty() && raw.back() == '\r' ? raw.substr(0, raw.size() - 1) : raw);
    if (line.empty())
        return {};

    // The brackets are taken from a copy, so a line that fails the test part way is still whole
    // for the checks below.
    std::string_view rest = line;
    std::string_view time, thread, level;
    if (takeBracket(rest, time) && takeBracket(rest, thread) && takeBracket(rest, level) && !time.empty() &&
        isDigit(time.front())) {
        inUsage_ = false;
        return logLine(level, rest);
    }
    if (isProgressLine(line)) {
        inUsage_ = false;
        return emit(Target::standardOutput, {}, line);
    }
    if (!fromStandardError) {
        // After a command-line error the core prints its whole usage text; the error itself
        // comes on standard error and is what the log needs.
        if (startsWith(line, "PrusaSlicer-") && line.find("based on Slic3r") != std::string_view::npos) {
            inUsage_ = true;
            return {};
        }
        if (inUsage_) {
            if (startsWith(line, "Run --help-fff"))
                inUsage_ = false;
            return {};
        }
        return emit(Target::standardOutput, {}, line);
    }
    return emit(Target::standardError, beginsWithErrorWord(line) ? "" : "Error: ", line);
}

} // namespace quenlo
