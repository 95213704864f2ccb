#pragma once
// A random (version 4) UUID with the canonical upper-case text form.

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellomar {

class Uuid {
public:
    Uuid() = default; // the nil UUID

    static Uuid generate();
    // Reads the 8-4-4-4-12 hexadecimal form in either letter case; absent for anything else.
    static std::optional<Uuid> parse(std::string_view text);

    // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
    std::string toString() const;
    bool isNil() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    friend auto operator<=>(const Uuid&, const Uuid&) = default;
    friend bool operator==(const Uuid&, const Uuid&) = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

} // namespace vellomar

template <> struct std::hash<vellomar::Uuid> {
    std::size_t operator()(const vellomar::Uuid& id) const noexcept
    {
        std::size_t h = 0;
        for (auto b : id.bytes())
            h = h * 1099511628211ull ^ b;
        return h;
    }
};
