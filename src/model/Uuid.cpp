/*
 * Creates random identifiers and converts them to and from the 36-character hyphenated text form.
 * Parsing takes hexadecimal digits of either case while printing writes upper case, so lower-case
 * text does not come back unchanged.
 */
#include "model/Uuid.h"

#include <mutex>
#include <random>

namespace vellomar {

Uuid Uuid::generate()
{
    // One seeded engine for the process; objects and notes are created from several threads.
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    Uuid id;
    {
        // Drawing a number changes the shared engine, so both draws happen under the lock; the
        // identifier itself is local and needs none.
        std::lock_guard lock(mutex);
        for (int i = 0; i < 16; i += 8) {
            auto value = engine();
            for (int k = 0; k < 8; ++k)
                id.bytes_[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    }
    // Six random bits are given up for the fixed marks: a byte 0xAB here becomes 0x4B, and 0xFF at
    // index 8 becomes 0xBF.
    id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40); // version 4
    id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80); // RFC 4122 variant
    return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Uuid id;
    int byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        // Reading i + 1 stays in range: the length is 36 and every group between hyphens has an
        // even number of digits, so the last pair is at 34 and 35. A misplaced hyphen gives -1 and
        // is refused.
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.bytes_[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return id;
}

std::string Uuid::toString() const
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Two digits per byte put these hyphens at text positions 8, 13, 18 and 23, where parse
        // expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(digits[bytes_[i] >> 4]);
        text.push_back(digits[bytes_[i] & 0x0F]);
    }
    return text;
}

bool Uuid::isNil() const
{
    for (auto b : bytes_)
        if (b != 0)
            return false;
    return true;
}

} // namespace vellomar
