/*
 * Takes the model paths off the command line, opens them in the store in the order given, and only
 * then asks for the slice.
 */
#include "ui/StartupModels.h"

#include "store/AppStore.h"

#include <algorithm>

namespace vellomar {

std::vector<std::string> rawArguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    // The list is empty when argc is 0 or 1.
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return arguments;
}

void openStartupModels(AppStore& store, const std::vector<std::string>& arguments)
{
    if (!store.objects().empty())
        return;
    bool opened = false;
    for (const std::string& argument : arguments) {
        // The empty check comes first, since front() on an empty string is undefined.
        if (argument.empty() || argument.front() == '-')
            continue;
        store.open(std::filesystem::path(argument));
        opened = true;
    }
    if (opened && std::find(arguments.begin(), arguments.end(), "--slice") != arguments.end()) {
        store.setPendingAutoSlice(true);
        store.maybeAutoSlice();
    }
}

} // namespace vellomar
