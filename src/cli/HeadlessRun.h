#pragma once
// Command-line slicing: drives one AppStore without a window, exactly as the window would. Each
// model is opened with open(), the options go through the store's own setters, and with --slice the
// pending-slice request is raised as the window's start-up path does. While it works every new
// sliceStage goes to `err`; at the end a summary goes to `out` (text, or one JSON object with
// --json). Needs a running QCoreApplication; no display.
//
// Exit codes: 0 success; 1 a failure (the store's errorMessage, also printed to `err`); 2 bad usage.
// Note: --price and --spool-grams are stored in the user's preferences, as the window's price row
// stores them.

#include <QStringList>
#include <QTextStream>

namespace vellomar {

// `arguments` as QCoreApplication::arguments() gives them (the program first).
int runHeadless(const QStringList& arguments, QTextStream& out, QTextStream& err);

} // namespace vellomar
