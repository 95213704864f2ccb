/*
 * Turns the settings of one slice into a flat list of strings. The acceleration is limited and
 * formatted first, because the same text is later repeated for each engine acceleration option.
 * Fixed options follow, then the acceleration pairs, and the package path closes the list.
 */
#include "engine/EngineCommandLine.h"

#include "model/EngineInterface.h"
#include "model/SettingRanges.h"
#include "package/SceneBuilder.h"

#include <QFile>
#include <QString>

#include <algorithm>

namespace vellomar {
namespace {

// Decodes by Qt's file-name rules, as fromStdString would assume UTF-8.
QString pathArgument(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

QString wholeNumber(double value) { return QString::fromStdString(SceneBuilder::fmt(value, 0)); }

} // namespace

QStringList engineArguments(const std::filesystem::path& gcode, const std::filesystem::path& dataDirectory,
                            const PrinterPreset& printer, const std::string& printProfile,
                            const FilamentPreset& filament, std::int64_t threads, bool brim, double acceleration,
                            const std::filesystem::path& package)
{
    // The store's own range: a requested value of 500 or less (or NaN) gives 500; the printer's
    // maximum caps the rest.
    const double limited = SettingRanges::acceleration(printer.maxAcceleration).limit(acceleration);
    // With a printer maximum of 2500, a request of 8000 gives "2500" and one of 300 gives "500".
    const QString accelerationText = wholeNumber(limited);

    // A value must directly follow its option; --export-gcode and --dont-arrange take none. A
    // thread count of 0 or less becomes 1.
    QStringList arguments{
        QStringLiteral("--export-gcode"),
        QStringLiteral("--output"),
        pathArgument(gcode),
        QStringLiteral("--datadir"),
        pathArgument(dataDirectory),
        QStringLiteral("--printer-profile"),
        QString::fromStdString(printer.profileName),
        QStringLiteral("--print-profile"),
        QString::fromStdString(printProfile),
        QStringLiteral("--material-profile"),
        QString::fromStdString(filament.profileName),
        QStringLiteral("--dont-arrange"),
        QStringLiteral("--max-print-speed"),
        wholeNumber(printer.maxSpeed),
        QStringLiteral("--threads"),
        QString::number(std::max<std::int64_t>(1, threads)),
        QStringLiteral("--loglevel"),
        QStringLiteral("3"),
        QStringLiteral("--brim-width"),
        brim ? QStringLiteral("5") : QStringLiteral("0"),
    };
    // The size is passed because a string_view need not end in a null. Each key adds two arguments
    // to the 20 above, so changing the key table changes the total stated in the header.
    for (const std::string_view key : engineAccelerationOptions) {
        arguments.append(QStringLiteral("--") + QLatin1String(key.data(), static_cast<qsizetype>(key.size())));
        arguments.append(accelerationText);
    }
    arguments.append(pathArgument(package));
    return arguments;
}

} // namespace vellomar
