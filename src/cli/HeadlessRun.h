#pragma once
// Command-line slicing: drives one AppStore without a window, exactly as the window would. Each
// model is opened with open(), the options go through the store's own setters, and with --slice the
// pending-slice request is raised as the window's start-up path does. While it works every new
// sliceStage goes to `err`; at the end a summary goes to `out` (text, or one JSON object with
// --json). Needs a running QCoreApplication; no display.
//
// Exit codes: 0 success; 1 a failure (the store's errorMessage, also printed to `err`); 2 bad usage,
// including a number outside its setting's range or not written in decimal; 128 + the signal
// (130 Ctrl-C, 143 SIGTERM, 129 SIGHUP) when a stop signal ended the run, a slice in flight first
// cancelled as the window's Cancel does. Text for the terminal shows control characters escaped.
// Note: --price and --spool-grams are stored in the user's preferences, as the window's price row
// stores them.

#include <QTextStream>

#include <string>
#include <vector>

namespace vellomar {

// `arguments` as the process got them (the program first), byte for byte: model paths reach the
// store exactly, whatever their encoding.
int runHeadless(const std::vector<std::string>& arguments, QTextStream& out, QTextStream& err);

} // namespace vellomar
