// Feeds arbitrary bytes to the price parser: it must never crash, and whatever it accepts is a
// non-negative number (no sign is ever accepted) that is not NaN.
#include "model/PriceInput.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto price = vellomar::PriceInput::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (price && (std::isnan(*price) || *price < 0))
        std::abort();
    return 0;
}
