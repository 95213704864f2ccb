/*
 * Reduces a line of engine output to a short stage text. stageForLine trims the line and tries
 * three forms in turn: a numbered arrow, a percentage, then a mention of slicing; the first that
 * matches decides. Long texts are cut by leftGraphemes, which finds cluster boundaries the same
 * way as graphemeCount. Nothing is remembered from one line to the next.
 */
#include "store/SliceProgress.h"

#include <QChar>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace vellomar::SliceProgress {
namespace {

// Spaces and tabs, not line breaks: the Unicode space separators plus the tab.
bool isSpaceOrTab(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype begin = 0, end = text.size();
    while (begin < end && isSpaceOrTab(text[begin]))
        ++begin;
    while (end > begin && isSpaceOrTab(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

} // namespace

qsizetype graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    // The finder starts at 0 and returns -1 once past the end, so empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString leftGraphemes(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype seen = 0;
    qsizetype position = 0;
    // Positions are UTF-16 offsets: for "e", a combining accent and "x", a count of 1 stops at
    // position 2 and keeps the accent.
    while ((position = finder.toNextBoundary()) > 0)
        if (++seen == count)
            return text.left(position);
    return text;
}

std::optional<QString> stageForLine(const QString& line)
{
    // Static, so the patterns are compiled once and not for each line.
    static const QRegularExpression arrow(QStringLiteral("^[0-9]{1,3}\\s*=>\\s*"));
    static const QRegularExpression percentage(QStringLiteral("[0-9]{1,3}%"));

    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;

    if (const QRegularExpressionMatch match = arrow.match(trimmed); match.hasMatch()) {
        // For "30 => Generating perimeters" the match covers 6 characters and the message starts
        // there. The pattern's \s takes only ASCII white space by default, so a no-break space
        // after the arrow is left for this trim.
        const QString message = trimSpacesAndTabs(trimmed.mid(match.capturedEnd()));
        // A bare "30 =>" ends here and does not fall through to the later forms.
        if (message.isEmpty())
            return std::nullopt;
        return leftGraphemes(message, 72);
    }
    if (const QRegularExpressionMatch match = percentage.match(trimmed); match.hasMatch())
        return QStringLiteral("Slicing · ") + match.captured();
    if (trimmed.toLower().contains(QStringLiteral("slic"))) {
        if (graphemeCount(trimmed) <= 64)
            return trimmed;
        // The mark comes on top of the limit: 65 clusters become 64 plus "…".
        return leftGraphemes(trimmed, 64) + QStringLiteral("…");
    }
    return std::nullopt;
}

} // namespace vellomar::SliceProgress
