#pragma once
// The ranges of the numeric settings. The store's setters limit every value to its range (the
// window's sliders rely on that); the command line refuses a value outside it.

#include <algorithm>

namespace vellomar::SettingRanges {

struct Range {
    double lowest, highest; // both inclusive
    // The value limited to the range; NaN gives the lowest value.
    constexpr double limit(double value) const { return std::min(highest, std::max(lowest, value)); }
    constexpr bool contains(double value) const { return value >= lowest && value <= highest; }
};

inline constexpr Range layerHeight{0.06, 0.36}; // mm
inline constexpr Range infill{0, 100};          // percent
inline constexpr Range speedScale{0.05, 2};     // factor of the profile's speeds
inline constexpr Range spoolGrams{50, 5000};    // g
inline constexpr Range spoolPrice{0, 100000};   // the user's currency
// mm/s²; the upper end is the printer's maxAcceleration.
inline constexpr double lowestAcceleration = 500;
inline constexpr Range acceleration(double printerMaximum) { return {lowestAcceleration, printerMaximum}; }

} // namespace vellomar::SettingRanges
