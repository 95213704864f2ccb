/*
 * Reads INI text into sections, files the named ones by kind and flattens one profile together
 * with what it inherits. parseIni fills the FlatConfig of the section opened last,
 * ProfileBundle::add copies the kinds it knows into one table each, and resolve walks the
 * inheritance depth first from there. Parents are looked up by name during that walk, so they may
 * come from another file or a later section, but must have been added before resolve is called.
 * FlatConfig keeps its entries in insertion order beside an index from key to position, and the
 * two must change together.
 */
#include "ProfileBundle.h"

#include "WrapperError.h"
#include "model/MappedFile.h"
#include "model/TextScan.h"

#include <algorithm>

namespace quenlo {

namespace {

// On false, kind is left unassigned, so a caller may read it only after true.
bool kindFromType(std::string_view type, ProfileKind& kind)
{
    if (type == "printer")
        kind = ProfileKind::printer;
    else if (type == "print")
        kind = ProfileKind::print;
    else if (type == "filament")
        kind = ProfileKind::filament;
    else
        return false;
    return true;
}

// The size test keeps a lone "*" from counting as abstract, since its first and last character are
// the same one.
bool isAbstract(std::string_view name) { return name.size() >= 2 && name.front() == '*' && name.back() == '*'; }

std::string inQuotes(std::string_view text)
{
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "\"" + std::string(text) at -O3.
    std::string result;
    result.reserve(text.size() + 2);
    result += '"';
    result.append(text);
    result += '"';
    return result;
}

} // namespace

std::string_view profileKindName(ProfileKind kind) noexcept
{
    switch (kind) {
    case ProfileKind::printer:
        return "printer";
    case ProfileKind::print:
        return "print";
    case ProfileKind::filament:
        return "filament";
    }
    return "profile";
}

void FlatConfig::set(std::string_view key, std::string_view value)
{
    auto found = index_.find(std::string(key));
    if (found != index_.end()) {
        // The entry keeps its first position, so overriding a key never reorders the output.
        entries_[found->second].second.assign(value);
        return;
    }
    index_.emplace(std::string(key), entries_.size());
    entries_.emplace_back(std::string(key), std::string(value));
}

void FlatConfig::erase(std::string_view key)
{
    auto found = index_.find(std::string(key));
    if (found == index_.end())
        return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(found->second));
    // Every entry behind the removed one has moved down by one, so the stored positions are
    // rebuilt; erasing therefore costs time linear in the number of keys.
    index_.clear();
    for (std::size_t i = 0; i < entries_.size(); ++i)
        index_.emplace(entries_[i].first, i);
}

// The pointer leads into entries_: adding a new key or erasing one can invalidate it.
const std::string* FlatConfig::find(std::string_view key) const
{
    auto found = index_.find(std::string(key));
    return found == index_.end() ? nullptr : &entries_[found->second].second;
}

std::string FlatConfig::toIni() const
{
    std::string text;
    for (const auto& [key, value] : entries_) {
        text += key;
        text += " = ";
        text += value;
        text += '\n';
    }
    return text;
}

std::vector<IniSection> parseIni(std::string_view text)
{
    using namespace vellomar::text;
    std::vector<IniSection> sections;
    const Encoding encoding = detectEncoding(text);
    forEachLine(text, encoding, [&](std::string_view raw) {
        std::string_view line = trimSpacesAndTabs(raw);
        if (line.empty() || line.front() == '#' || line.front() == ';')
            return;
        if (line.front() == '[') {
            // The last ']' closes the header, so a name may itself contain brackets, and text
            // after that ']' is ignored.
            const std::size_t close = line.rfind(']');
            if (close == std::string_view::npos || close == 0)
                return;
            std::string_view header = line.substr(1, close - 1);
            IniSection section;
            // Only the first ':' separates: "[print:a:b]" has type "print" and name "a:b". Without
            // a colon, substr takes the whole header as the type.
            const std::size_t colon = header.find(':');
            section.type.assign(trimSpacesAndTabs(header.substr(0, colon)));
            if (colon != std::string_view::npos)
                section.name.assign(trimSpacesAndTabs(header.substr(colon + 1)));
            sections.push_back(std::move(section));
            return;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || sections.empty())
            return;
        std::string_view key = trimSpacesAndTabs(line.substr(0, equals));
        if (key.empty())
            return;
        // The split is at the first '=', so "a = b=c" gives key "a" and value "b=c". A key
        // repeated within a section takes the last value.
        sections.back().keys.set(key, trimSpacesAndTabs(line.substr(equals + 1)));
    });
    return sections;
}

std::string readWholeFile(const std::filesystem::path& path)
{
    vellomar::MappedFile file(path);
    return std::string(file.view());
}

void ProfileBundle::add(const std::vector<IniSection>& sections)
{
    for (const IniSection& section : sections) {
        ProfileKind kind;
        if (section.name.empty() || !kindFromType(section.type, kind))
            continue;
        // Assignment replaces the whole set of keys; nothing of an earlier definition with the
        // same name is merged in.
        profiles_[static_cast<int>(kind)][section.name] = section.keys;
    }
}

const FlatConfig* ProfileBundle::find(ProfileKind kind, std::string_view name) const
{
    // The enumerator's value is the index, so a new ProfileKind also needs a larger profiles_
    // array.
    const auto& table = profiles_[static_cast<int>(kind)];
    auto found = table.find(std::string(name));
    return found == table.end() ? nullptr : &found->second;
}

bool ProfileBundle::contains(ProfileKind kind, std::string_view name) const { return find(kind, name) != nullptr; }

FlatConfig ProfileBundle::resolve(ProfileKind kind, std::string_view name) const
{
    const std::string kindName(profileKindName(kind));
    if (isAbstract(name) || !contains(kind, name))
        throw WrapperError("Error: unknown " + kindName + " profile " + inQuotes(name) + " in the vendor bundles.");
    FlatConfig out;
    std::vector<std::string> chain;
    // The child name is empty only for this outermost call. The check above has already found the
    // profile, so the missing-parent message never has to quote that empty name.
    flattenInto(kind, std::string(name), std::string(), out, chain);
    return out;
}

void ProfileBundle::flattenInto(ProfileKind kind, const std::string& name, const std::string& child, FlatConfig& out,
                                std::vector<std::string>& chain) const
{
    const std::string kindName(profileKindName(kind));
    const FlatConfig* keys = find(kind, name);
    if (keys == nullptr)
        throw WrapperError("Error: the " + kindName + " profile " + inQuotes(child) + " inherits " + inQuotes(name) +
                           ", which the vendor bundles do not define.");
    // The chain holds just the path from the selected profile down to here, not everything
    // visited. With a inheriting b and b inheriting a, the second visit to a finds it in the chain
    // and throws instead of recursing forever.
    if (std::find(chain.begin(), chain.end(), name) != chain.end())
        throw WrapperError("Error: the " + kindName + " profile " + inQuotes(name) + " inherits itself through " +
                           inQuotes(child) + ".");
    chain.push_back(name);
    // Parents go into out before the profile's own keys, because a later set wins. For "inherits =
    // a; b" with x = 1 in a and x = 2 in b, x ends as 2 unless this section sets it too.
    if (const std::string* inherits = keys->find("inherits")) {
        for (const std::string& parent : splitInherits(*inherits))
            flattenInto(kind, parent, name, out, chain);
    }
    for (const auto& [key, value] : keys->entries()) {
        if (key != "inherits")
            out.set(key, value);
    }
    // Leaving the path lets two parents share an ancestor: it is applied once per branch and is
    // not mistaken for a cycle.
    chain.pop_back();
}

std::vector<std::string> splitInherits(std::string_view text)
{
    std::vector<std::string> names;
    while (true) {
        const std::size_t semicolon = text.find(';');
        std::string_view piece = vellomar::text::trimSpacesAndTabs(text.substr(0, semicolon));
        if (!piece.empty())
            names.emplace_back(piece);
        if (semicolon == std::string_view::npos)
            break;
        text.remove_prefix(semicolon + 1);
    }
    return names;
}

// Scans once from left to right. In quotes a ';' is ordinary text, so "A;B";C gives the items A;B
// and C. An empty quoted item is kept, while empty bare pieces vanish with the separators.
std::vector<std::string> parseStringList(std::string_view text)
{
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == ';'))
            ++i;
        if (i >= text.size())
            break;
        std::string item;
        if (text[i] == '"') {
            ++i;
            while (i < text.size() && text[i] != '"') {
                // The backslash is dropped and the next character taken as it is, which keeps an
                // escaped quote from ending the item. A backslash at the very end of the text
                // stays.
                if (text[i] == '\\' && i + 1 < text.size())
                    ++i;
                item += text[i++];
            }
            // With no closing quote this steps one past the end; the loop conditions compare with
            // '<', so the scan still stops.
            ++i; // closing quote
        } else {
            const std::size_t semicolon = text.find(';', i);
            const std::size_t stop = semicolon == std::string_view::npos ? text.size() : semicolon;
            item.assign(vellomar::text::trimSpacesAndTabs(text.substr(i, stop - i)));
            i = stop;
        }
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace quenlo
