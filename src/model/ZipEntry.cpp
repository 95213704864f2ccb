#include "model/ZipEntry.h"

#include <zip.h>

#include <string_view>

namespace vellomar {

namespace {

bool endsWithModel(std::string_view name) noexcept
{
    constexpr std::string_view suffix = ".model";
    if (name.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = name[name.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i])
            return false;
    }
    return true;
}

} // namespace

std::optional<std::uint64_t> findModelEntry(zip_t* archive)
{
    // The names as stored (ZIP_FL_ENC_RAW): ASCII is a subset of both encodings libzip knows, so a
    // stored name matches exactly when its UTF-8 form would, without guessing every name's encoding
    // and converting those that look like CP437 (which allocates, and a failure would skip the entry).
    const zip_int64_t exact = zip_name_locate(archive, "3D/3dmodel.model", ZIP_FL_ENC_RAW);
    if (exact >= 0)
        return static_cast<std::uint64_t>(exact);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (name != nullptr && endsWithModel(name))
            return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

} // namespace vellomar
