/*
 * Builds the errors the model readers report, each pairing the sentence shown to the user with a
 * payload. The static factories choose the kind, write the text and pass both to the private
 * constructor, which hands the text to Error. Only a too-large error can be reworded later: its
 * payload is the tail of its sentence, so named() can put a file name in front without knowing the
 * counts.
 */
#include "import/MeshLoaderError.h"

#include <cstdio>
#include <utility>

namespace vellomar {

MeshLoaderError::MeshLoaderError(Kind kind, std::string payload, const std::string& text)
    : Error(text)
    , kind_(kind)
    , payload_(std::move(payload))
{
}

MeshLoaderError MeshLoaderError::unsupported(std::string extension)
{
    // The text is built before the extension is moved into the payload, since the string cannot be
    // relied on after the move.
    std::string text = "“" + extension + "” files aren’t supported yet. Try STL, OBJ or 3MF.";
    return MeshLoaderError(Kind::unsupported, std::move(extension), text);
}

MeshLoaderError MeshLoaderError::malformed(std::string reason)
{
    std::string text = "The model could not be read: " + reason;
    return MeshLoaderError(Kind::malformed, std::move(reason), text);
}

namespace {

// "850000", "1.5 million", "117 million": the counts a person reads at a glance.
std::string countText(std::uint64_t count)
{
    char text[64];
    const double millions = static_cast<double>(count) / 1e6;
    // From 9.95 million on, one decimal would round to "10.0 million", so whole millions are used:
    // 9,940,000 gives "9.9 million", 9,960,000 gives "10 million". Exact multiples drop the
    // decimal too.
    if (count < 1'000'000)
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(count));
    else if (millions < 9.95 && count % 1'000'000 != 0)
        std::snprintf(text, sizeof text, "%.1f million", millions);
    else
        std::snprintf(text, sizeof text, "%.0f million", millions);
    return text;
}

// "20.0 GB", "350 MB", "4096 bytes", in decimal units as file managers show sizes.
std::string bytesText(std::uint64_t bytes)
{
    char text[64];
    if (bytes >= 1'000'000'000)
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
    else if (bytes >= 1'000'000)
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    return text;
}

} // namespace

MeshLoaderError MeshLoaderError::tooLarge(Measure measure, std::uint64_t amount, bool exact, std::uint64_t limit)
{
    static constexpr const char* kMore = ", more than this computer’s memory can take";
    std::string detail;
    if (measure == Measure::bytes) {
        detail = "a " + bytesText(amount) + " file" + kMore + ".";
    } else {
        const char* noun = measure == Measure::triangles  ? " triangles"
                           : measure == Measure::vertices ? " vertices"
                                                          : " objects and components";
        // An inexact count is left out and the limit stands in its place, as in "over 50 million
        // triangles".
        detail = exact ? countText(amount) + noun + kMore + " (about " + countText(limit) + ")."
                       : "over " + countText(limit) + noun + kMore + ".";
    }
    return MeshLoaderError(Kind::tooLarge, detail, "The model is too large to load: " + detail);
}

MeshLoaderError MeshLoaderError::named(const std::string& fileName) const
{
    if (kind_ != Kind::tooLarge)
        return *this;
    return MeshLoaderError(Kind::tooLarge, payload_, "“" + fileName + "” is too large to load: " + payload_);
}

MeshLoaderError MeshLoaderError::empty()
{
    return MeshLoaderError(Kind::empty, std::string(), "That file doesn’t contain any triangles.");
}

} // namespace vellomar
