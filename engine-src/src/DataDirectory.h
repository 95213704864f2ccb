#pragma once
// The profile data directory in the PrusaSlicer layout: "PrusaSlicer.ini" at its root and vendor
// bundles in "vendor/". A vendor is installed when "PrusaSlicer.ini" has a "[vendor:ID]" section;
// its bundle is "vendor/ID.ini" (the application appends its add-ons, such as the TPU filament,
// to that file).

#include "ProfileBundle.h"

#include <filesystem>

namespace quenlo {

// Loads the bundles of every installed vendor into one bundle. Throws WrapperError when the
// directory, its "PrusaSlicer.ini" or an installed vendor's file is missing or unreadable, or
// when no vendor is installed.
ProfileBundle loadDataDirectory(const std::filesystem::path& dataDirectory);

} // namespace quenlo
