/*
 * Resolves the chosen profiles and lays them over each other in one FlatConfig, where a later
 * profile wins over an earlier one. Each print or filament profile is checked against the printer
 * while it is still separate, because after merging their compatibility lists would share one key.
 * The bookkeeping keys are erased once all merging is done, and the names of the chosen profiles
 * are written last.
 */
#include "ProfileSelection.h"

#include "WrapperError.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quenlo {

namespace {

// Keys that describe presets rather than the print; the core has no use for them in a flat file,
// and the print and filament sections would fight over the compatibility ones.
constexpr std::array<std::string_view, 7> kBookkeepingKeys = {
    "compatible_printers",
    "compatible_printers_condition",
    "compatible_prints",
    "compatible_prints_condition",
    "renamed_from",
    "alias",
    "inherits",
};

void checkCompatible(const FlatConfig& profile, ProfileKind kind, const std::string& name,
                     const std::optional<std::string>& printer)
{
    // Without a chosen printer there is nothing to compare with, so the profile is accepted.
    if (!printer)
        return;
    const std::string* list = profile.find("compatible_printers");
    if (list == nullptr)
        return;
    const auto printers = parseStringList(*list);
    // An absent or empty list places no restriction. Otherwise the name must match exactly, case
    // included.
    if (printers.empty() || std::find(printers.begin(), printers.end(), *printer) != printers.end())
        return;
    throw WrapperError("Error: the " + std::string(profileKindName(kind)) + " profile \"" + name +
                       "\" is not meant for the printer \"" + *printer + "\".");
}

// A key already in the target keeps its place and takes the new value; new keys are appended.
void merge(FlatConfig& into, const FlatConfig& from)
{
    for (const auto& [key, value] : from.entries())
        into.set(key, value);
}

} // namespace

FlatConfig composeProfiles(const ProfileBundle& bundle, const ProfileChoice& choice)
{
    FlatConfig config;
    if (choice.printer) {
        merge(config, bundle.resolve(ProfileKind::printer, *choice.printer));
    }
    if (choice.print) {
        FlatConfig print = bundle.resolve(ProfileKind::print, *choice.print);
        checkCompatible(print, ProfileKind::print, *choice.print, choice.printer);
        merge(config, print);
    }
    if (choice.material) {
        FlatConfig filament = bundle.resolve(ProfileKind::filament, *choice.material);
        checkCompatible(filament, ProfileKind::filament, *choice.material, choice.printer);
        merge(config, filament);
    }
    // Erasing a key that is not there does nothing, so the list need not match what the profiles
    // contain.
    for (std::string_view key : kBookkeepingKeys)
        config.erase(key);
    // Set after the merges, so an id carried by a profile gives way to the name actually chosen. A
    // choice left out leaves its id key as merged.
    if (choice.printer)
        config.set("printer_settings_id", *choice.printer);
    if (choice.print)
        config.set("print_settings_id", *choice.print);
    if (choice.material)
        config.set("filament_settings_id", *choice.material);
    return config;
}

} // namespace quenlo
