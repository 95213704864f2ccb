#pragma once
// Turns the three profile names of a slice into the one configuration file the core loads.

#include "ProfileBundle.h"

#include <optional>
#include <string>

namespace quenlo {

struct ProfileChoice {
    std::optional<std::string> printer;
    std::optional<std::string> print;
    std::optional<std::string> material;
};

// The printer, then the print, then the filament profile, each flattened, merged in that order,
// with the preset bookkeeping keys (inherits, compatibility lists and conditions, renamed_from)
// left out and the "*_settings_id" keys naming the chosen profiles. A print or filament profile
// whose "compatible_printers" list is not empty must name the chosen printer.
// Throws WrapperError (unknown profile, broken inheritance, incompatible profile).
FlatConfig composeProfiles(const ProfileBundle& bundle, const ProfileChoice& choice);

} // namespace quenlo
