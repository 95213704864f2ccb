#pragma once
// The model files named on the command line, opened when the window first shows.

#include <filesystem>
#include <string>
#include <vector>

namespace vellomar {

class AppStore;

// The process arguments after the program's own path, byte for byte as the system passed them.
std::vector<std::string> rawArguments(int argc, char** argv);

// Opens every argument that does not begin with "-" as a model path (the exact bytes, in order);
// when at least one was opened and an argument is exactly "--slice", raises the pending slice so
// the plate slices once the models have loaded. Does nothing when the plate already has objects.
void openStartupModels(AppStore& store, const std::vector<std::string>& arguments);

} // namespace vellomar
