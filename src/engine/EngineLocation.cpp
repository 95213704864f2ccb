// The static location operations of EngineRunner: finding the engine, naming output files and
// preparing the engine's profile data directory. None of them reports a failure.

#include "engine/EngineRunner.h"

#include "engine/UserFolders.h"
#include "model/EngineInterface.h"
#include "model/TextScan.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include <unistd.h>

namespace vellomar {
namespace {

namespace fs = std::filesystem;

constexpr const char* engineVariable = "VELLOMAR_ENGINE";
constexpr const char* engineName = "quenlo-slicer-engine";

bool isExecutableFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The folder of the running executable, its bytes as the system gives them (an install prefix need
// not be UTF-8); none when the system does not say.
std::optional<fs::path> executableDirectory()
{
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error && executable.is_absolute())
        return executable.parent_path();
    if (QCoreApplication::instance()) {
        const QString directory = QCoreApplication::applicationDirPath();
        if (!directory.isEmpty())
            return fs::path(QFile::encodeName(directory).toStdString());
    }
    return std::nullopt;
}

// What the resource directory holds: programs (the engine) or data (the profile bundle).
enum class Resources { programs, data };

// The install prefix seen from the programs folder (<prefix>/lib/vellomar-slicer): one ".." per
// component of that folder's relative path.
fs::path prefixFromPrograms(const fs::path& programs)
{
    fs::path prefix = programs;
    for ([[maybe_unused]] const fs::path& component : fs::path(VELLOMAR_INSTALL_PROGRAMS))
        prefix /= "..";
    return prefix;
}

// An installed copy keeps its programs in <prefix>/lib/vellomar-slicer and its data in
// <prefix>/share/vellomar-slicer, beside the executable's <prefix>/bin; a build tree keeps both in
// the resources folder beside the executable. The window program runs from the programs folder
// itself (<prefix>/lib/vellomar-slicer, or the build tree's resources folder): its folder holds the
// engine's folder, and the data is under its prefix or, in a build tree, beside it. The first of
// these that exists; none otherwise.
std::optional<fs::path> resourceDirectory(Resources kind)
{
    const std::optional<fs::path> directory = executableDirectory();
    if (!directory)
        return std::nullopt;
    const bool programs = kind == Resources::programs;
    const fs::path installed = *directory / ".." / (programs ? VELLOMAR_INSTALL_PROGRAMS : VELLOMAR_INSTALL_DATA);
    std::error_code error;
    for (const fs::path& candidate : {installed, *directory / "resources"}) {
        if (fs::is_directory(candidate, error))
            return candidate.lexically_normal();
    }
    if (programs)
        return fs::is_directory(*directory / "engine", error) ? std::optional(directory->lexically_normal())
                                                              : std::nullopt;
    const fs::path installedData = prefixFromPrograms(*directory) / VELLOMAR_INSTALL_DATA;
    if (fs::is_directory(*directory / "engine", error) && fs::is_directory(installedData, error))
        return installedData.lexically_normal();
    if (fs::is_directory(*directory / "profiles", error))
        return directory->lexically_normal();
    return std::nullopt;
}

std::optional<fs::path> currentDirectory()
{
    std::error_code error;
    fs::path directory = fs::current_path(error);
    if (error)
        return std::nullopt;
    return directory;
}

// The longest file name the folder takes; 255 (ext4, btrfs, xfs, tmpfs) when it cannot say.
std::size_t nameLimit(const fs::path& folder)
{
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

bool isControl(char16_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F); }

// The plate name as a visible file name of at most `maxBytes` bytes: "/" becomes "-", control
// characters "_", leading dots "_" (no hidden files, no "." or ".."), bytes that are not UTF-8
// U+FFFD, and a name that is too long is cut at the last character boundary that fits.
std::string outputStem(std::string_view named, std::size_t maxBytes)
{
    QString stem = QString::fromUtf8(named.data(), static_cast<qsizetype>(named.size()));
    for (qsizetype i = 0; i < stem.size(); ++i) {
        if (stem[i] == QLatin1Char('/'))
            stem[i] = QLatin1Char('-');
        else if (isControl(stem[i].unicode()))
            stem[i] = QLatin1Char('_');
    }
    for (qsizetype i = 0; i < stem.size() && stem[i] == QLatin1Char('.'); ++i)
        stem[i] = QLatin1Char('_');
    if (stem.isEmpty())
        stem = QStringLiteral("_");

    QByteArray bytes = stem.toUtf8();
    if (static_cast<std::size_t>(bytes.size()) <= maxBytes)
        return bytes.toStdString();
    // Cut between user-perceived characters, so no accent or emoji sequence is split.
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, stem);
    qsizetype fits = 0;
    for (qsizetype at = boundaries.toNextBoundary(); at > 0; at = boundaries.toNextBoundary()) {
        if (static_cast<std::size_t>(QStringView(stem).left(at).toUtf8().size()) > maxBytes)
            break;
        fits = at;
    }
    return stem.left(fits).toUtf8().toStdString();
}

// The folder under an XDG base folder; UserFolders::NoHomeError without one.
fs::path userFolder(std::optional<fs::path> base, const char* variable, const fs::path& below)
{
    if (!base)
        throw UserFolders::NoHomeError(variable);
    return *base / below;
}

// The whole file; none when it cannot be read.
std::optional<std::string> readBytes(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    if (stream.bad())
        return std::nullopt;
    return text;
}

// The whole file as UTF-8 text; none when it cannot be read or is not valid UTF-8.
std::optional<std::string> readUtf8(const fs::path& path)
{
    std::optional<std::string> text = readBytes(path);
    if (text && !text::isValidUtf8(*text))
        return std::nullopt;
    return text;
}

// Replaces the file as a whole (written beside it, then renamed), ignoring failure.
void writeAtomically(const fs::path& path, std::string_view text)
{
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
        file.cancelWriting();
        return;
    }
    (void)file.commit();
}

bool holdsAnkerMarkers(std::string_view text)
{
    return text.find("[vendor:Anker]") != std::string_view::npos &&
           text.find("Generic TPU @ANKER") != std::string_view::npos &&
           text.find("model:M5 = 0.4") != std::string_view::npos;
}

} // namespace

std::optional<fs::path> EngineRunner::locateEngine()
{
    if (const char* variable = std::getenv(engineVariable)) {
        const fs::path chosen(variable);
        if (isExecutableFile(chosen))
            return chosen;
    }
    const std::optional<fs::path> executable = executableDirectory();
    const std::optional<fs::path> resources = resourceDirectory(Resources::programs);
    const std::optional<fs::path> current = currentDirectory();
    const std::array<std::optional<fs::path>, 3> candidates = {
        executable ? std::optional(*executable / engineName) : std::nullopt,
        resources ? std::optional(*resources / "engine" / engineName) : std::nullopt,
        current ? std::optional(*current / "build" / "engine" / engineName) : std::nullopt,
    };
    for (const std::optional<fs::path>& candidate : candidates) {
        if (candidate && isExecutableFile(*candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> EngineRunner::applicationProgram(std::string_view name)
{
    const std::optional<fs::path> programs = resourceDirectory(Resources::programs);
    if (!programs)
        return std::nullopt;
    fs::path program = *programs / fs::path(name);
    if (!isExecutableFile(program))
        return std::nullopt;
    return program;
}

fs::path EngineRunner::outputURL(std::string_view named)
{
    const fs::path folder = userFolder(UserFolders::cacheHome(), "XDG_CACHE_HOME", "Vellomar Slicer");
    std::error_code ignored;
    fs::create_directories(folder, ignored);
    // Room for the longest name made from the stem: the lock file ".<stem>.gcode.lock".
    constexpr std::size_t added = std::string_view(".").size() + std::string_view(".gcode.lock").size();
    const std::size_t limit = nameLimit(folder);
    return folder / (outputStem(named, limit > added ? limit - added : 1) + ".gcode");
}

fs::path EngineRunner::engineDataDirectory()
{
    fs::path directory = userFolder(UserFolders::dataHome(), "XDG_DATA_HOME", fs::path("Vellomar Slicer") / "Engine");
    std::error_code ignored;
    fs::create_directories(directory, ignored);

    // A settings file the user or the engine has since edited is kept while it still enables the
    // AnkerMake vendor, its printers and the TPU filament.
    const fs::path settings = directory / "PrusaSlicer.ini";
    if (!holdsAnkerMarkers(readUtf8(settings).value_or(std::string())))
        writeAtomically(settings, engineSettingsText);

    const fs::path vendor = directory / "vendor";
    fs::create_directories(vendor, ignored);

    const std::optional<fs::path> resources = resourceDirectory(Resources::data);
    const std::optional<fs::path> current = currentDirectory();
    const std::array<std::optional<fs::path>, 2> sources = {
        resources ? std::optional(*resources / "profiles") : std::nullopt,
        current ? std::optional(*current / "engine-src" / "resources" / "profiles") : std::nullopt,
    };
    const auto source = std::find_if(sources.begin(), sources.end(), [](const std::optional<fs::path>& candidate) {
        std::error_code error;
        return candidate && fs::is_regular_file(*candidate / "Anker.ini", error);
    });
    if (source == sources.end())
        return directory;

    // Each vendor file is replaced as a whole, and only when it differs from what the bundle gives:
    // a slice starting meanwhile (from another window or a terminal) reads the old file or the new
    // one, never a missing or half-merged one, and an unchanged bundle costs no write. The TPU
    // add-on is appended to the bundle's own Anker.ini each time, so it never accumulates.
    const auto replaceIfDifferent = [](const fs::path& target, const std::string& text) {
        if (readBytes(target) != text)
            writeAtomically(target, text);
    };
    if (const std::optional<std::string> index = readBytes(**source / "Anker.idx"))
        replaceIfDifferent(vendor / "Anker.idx", *index);
    std::optional<std::string> vendorText = readBytes(**source / "Anker.ini");
    if (!vendorText)
        return directory;
    const std::optional<std::string> addOnText = readUtf8(**source / "Anker-TPU.ini");
    if (addOnText && text::isValidUtf8(*vendorText))
        *vendorText += "\n" + *addOnText;
    replaceIfDifferent(vendor / "Anker.ini", *vendorText);
    return directory;
}

} // namespace vellomar
