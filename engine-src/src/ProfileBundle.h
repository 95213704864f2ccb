#pragma once
// Vendor profile bundles in the PrusaSlicer INI layout and the flattening of one profile through
// its inheritance chain.
//
// A bundle holds sections "[printer:NAME]", "[print:NAME]" and "[filament:NAME]" (other sections
// such as "[vendor]" or "[printer_model:M5]" are read and ignored). A name written "*name*" is
// abstract: it can be inherited but not selected. "inherits = a; b" flattens the parents from left
// to right, a later parent overriding an earlier one, and the section's own keys override them all.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenlo {

enum class ProfileKind { printer, print, filament };

// "printer", "print" or "filament": the section prefix and the word used in messages.
std::string_view profileKindName(ProfileKind kind) noexcept;

// Ordered keys and values; setting an existing key replaces its value in place.
class FlatConfig {
public:
    void set(std::string_view key, std::string_view value);
    void erase(std::string_view key);
    const std::string* find(std::string_view key) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const noexcept { return entries_; }
    // "key = value" lines, each ended by a line feed, in order.
    std::string toIni() const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

struct IniSection {
    std::string type; // text before the first ':' of the header, or the whole header
    std::string name; // text after the first ':', empty when there is none
    FlatConfig keys;
};

// Parses INI text: "[header]" lines open sections; "key = value" lines (trimmed of spaces and
// tabs around key and value) belong to the open section; blank lines and lines starting with '#'
// or ';' are comments. Keys before the first section and lines without '=' are ignored. A value
// is kept verbatim (G-code values carry their line breaks as "\n" and may contain ';').
std::vector<IniSection> parseIni(std::string_view text);

// Reads a file as bytes; throws vellomar::FileSystemError.
std::string readWholeFile(const std::filesystem::path& path);

class ProfileBundle {
public:
    // Adds the printer, print and filament sections of one INI file. A name defined again later
    // replaces the earlier definition.
    void add(const std::vector<IniSection>& sections);

    bool contains(ProfileKind kind, std::string_view name) const;

    // The profile's keys with its whole inheritance chain applied; "inherits" itself is not
    // among them. Throws WrapperError for an unknown or abstract name, a missing parent, or a
    // cycle. The bundle is unchanged.
    FlatConfig resolve(ProfileKind kind, std::string_view name) const;

private:
    void flattenInto(ProfileKind kind, const std::string& name, const std::string& child, FlatConfig& out,
                     std::vector<std::string>& chain) const;
    const FlatConfig* find(ProfileKind kind, std::string_view name) const;

    std::unordered_map<std::string, FlatConfig> profiles_[3];
};

// Splits "a; b" at ';' and trims each piece; empty pieces are dropped.
std::vector<std::string> splitInherits(std::string_view text);

// The list form of a strings option: "\"A\";\"B\"" (quoted, with \" and \\ escapes) or bare
// pieces separated by ';'.
std::vector<std::string> parseStringList(std::string_view text);

} // namespace quenlo
