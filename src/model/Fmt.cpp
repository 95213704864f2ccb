#include "model/Fmt.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <langinfo.h>
#include <locale.h>
#include <monetary.h>
#include <string_view>
#include <system_error>

namespace vellomar::Fmt {

namespace {

std::string integer(std::int64_t value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string twoDigits(std::int64_t value)
{
    std::string text = integer(value);
    return text.size() < 2 ? "0" + text : text;
}

} // namespace

// std::to_chars with a precision produces exactly what printf produces in the C locale, whatever
// the process locale.
std::string fixed(double value, int decimals)
{
    if (decimals < 0)
        decimals = 0;
    // No double has more than 1074 significant fraction digits; beyond that printf pads with zeros.
    constexpr int exactDigits = 1074;
    const int converted = decimals < exactDigits ? decimals : exactDigits;
    std::string text(static_cast<std::size_t>(330 + converted), '\0');
    const auto [end, ec] =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, converted);
    text.resize(ec == std::errc() ? static_cast<std::size_t>(end - text.data()) : 0);
    if (decimals > converted && std::isfinite(value))
        text.append(static_cast<std::size_t>(decimals - converted), '0');
    return text;
}

std::string mm(double value, int decimals) { return fixed(value, decimals) + " mm"; }

std::string duration(double seconds)
{
    if (std::isfinite(seconds) && seconds < 1)
        return fixed(seconds * 1000, 0) + " ms";
    return wholeSeconds(seconds);
}

std::string wholeSeconds(double seconds)
{
    // No caller passes these; they get a plain placeholder instead of an undefined conversion.
    if (!std::isfinite(seconds))
        return "—";
    const double rounded = std::round(seconds); // half away from zero
    // Past the 64-bit range only the hour count can be shown, and it is computed in 64-bit floats.
    if (!(rounded < 9223372036854775807.0 && rounded > -9223372036854775807.0))
        return fixed(std::trunc(rounded / 3600), 0) + "h";
    const auto s = static_cast<std::int64_t>(rounded);
    if (s < 60)
        return integer(s) + "s";
    if (s < 3600)
        return integer(s / 60) + "m " + twoDigits(s % 60) + "s";
    return integer(s / 3600) + "h " + twoDigits((s % 3600) / 60) + "m";
}

std::string currency(double value) { return currency(value, ""); }

std::string currency(double value, const char* localeName)
{
    if (!std::isfinite(value))
        value = 0;
    // A private locale object: the process-global locale is never consulted or changed.
    locale_t locale = newlocale(LC_MONETARY_MASK, localeName ? localeName : "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return fixed(value, 2);
    std::string text;
    // CRNCYSTR is the symbol prefixed by its position mark; C and POSIX give "-" (no currency).
    const char* symbol = nl_langinfo_l(CRNCYSTR, locale);
    if (symbol != nullptr && *symbol != '\0' && std::strcmp(symbol, "-") != 0) {
        // Room for the largest double with grouping marks of several bytes each.
        char buffer[1024];
        const ssize_t length = strfmon_l(buffer, sizeof buffer, locale, "%.2n", value);
        if (length > 0)
            text.assign(buffer, static_cast<std::size_t>(length));
    }
    freelocale(locale);
    return text.empty() ? fixed(value, 2) : text;
}

} // namespace vellomar::Fmt
