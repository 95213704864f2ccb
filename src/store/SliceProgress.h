#pragma once
// Reads one line of the slicing engine's output as progress: "30 => Generating perimeters" gives
// its message, a line with a percentage gives "Slicing · 42%", any other line mentioning slicing
// gives the line itself (cut to 64 user-perceived characters plus "…"). Lengths count grapheme
// clusters, so a cut never splits a character the user sees as one.

#include <QString>

#include <optional>

namespace vellomar::SliceProgress {

// The stage text for an engine output line, or none when the line says nothing about progress.
std::optional<QString> stageForLine(const QString& line);

// The first `count` grapheme clusters of `text` (all of it when shorter).
QString leftGraphemes(const QString& text, qsizetype count);
qsizetype graphemeCount(const QString& text);

} // namespace vellomar::SliceProgress
