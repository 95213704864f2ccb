#include "cli/HeadlessRun.h"

#include "gcode/GCodeDocument.h"
#include "model/Fmt.h"
#include "model/PriceInput.h"
#include "model/TextScan.h"
#include "store/AppStore.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <optional>
#include <variant>

namespace vellomar {
namespace {

struct Options {
    QStringList models;
    bool slice = false;
    bool json = false;
    const PrinterPreset* printer = nullptr;
    const FilamentPreset* filament = nullptr;
    std::optional<double> layerHeight, infill, speed, acceleration, price, spoolGrams;
    std::optional<std::int64_t> threads;
    bool supports = false;
    bool brim = false;
};

// A usage problem: the message for standard error.
struct UsageError {
    QString message;
};

std::optional<double> parseNumber(const QString& text)
{
    double value = 0;
    const std::string bytes = text.toStdString();
    if (bytes.empty() || !text::parseDouble(bytes, value) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::variant<Options, UsageError> parseArguments(const QStringList& arguments, QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Vellomar Slicer — prepares models for the AnkerMake M5 and M5C."));
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without a window."));
    const QCommandLineOption slice(QStringLiteral("slice"), QStringLiteral("Slice once the models have loaded."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the summary as one JSON object."));
    const QCommandLineOption printer(QStringLiteral("printer"), QStringLiteral("Printer: m5 or m5c."),
                                     QStringLiteral("id"));
    const QCommandLineOption filament(
        QStringLiteral("filament"), QStringLiteral("Filament: pla, pla-plus, petg, abs or tpu."), QStringLiteral("id"));
    const QCommandLineOption layerHeight(QStringLiteral("layer-height"), QStringLiteral("Layer height in mm."),
                                         QStringLiteral("mm"));
    const QCommandLineOption infill(QStringLiteral("infill"), QStringLiteral("Infill in percent."),
                                    QStringLiteral("percent"));
    const QCommandLineOption speed(QStringLiteral("speed"), QStringLiteral("Speed scale (1 = the profile's speeds)."),
                                   QStringLiteral("factor"));
    const QCommandLineOption supports(QStringLiteral("supports"), QStringLiteral("Generate supports."));
    const QCommandLineOption brim(QStringLiteral("brim"), QStringLiteral("Add a 5 mm brim."));
    const QCommandLineOption acceleration(QStringLiteral("acceleration"),
                                          QStringLiteral("Maximum acceleration in mm/s²."), QStringLiteral("mm/s²"));
    const QCommandLineOption threads(QStringLiteral("threads"), QStringLiteral("Engine threads."),
                                     QStringLiteral("count"));
    const QCommandLineOption price(
        QStringLiteral("price"),
        QStringLiteral("Price of one spool of the filament, as typed (saved in the preferences)."),
        QStringLiteral("price"));
    const QCommandLineOption spoolGrams(QStringLiteral("spool-grams"),
                                        QStringLiteral("Net weight of one spool in grams (saved in the preferences)."),
                                        QStringLiteral("grams"));
    parser.addOptions({headless, slice, json, printer, filament, layerHeight, infill, speed, supports, brim,
                       acceleration, threads, price, spoolGrams});
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("model"), QStringLiteral("STL, OBJ or 3MF files."),
                                 QStringLiteral("MODEL…"));

    if (!parser.parse(arguments))
        return UsageError{parser.errorText()};
    Options options;
    options.models = parser.positionalArguments();
    options.slice = parser.isSet(slice);
    options.json = parser.isSet(json);
    options.supports = parser.isSet(supports);
    options.brim = parser.isSet(brim);
    if (parser.isSet(printer) && !(options.printer = PrinterPreset::find(parser.value(printer).toStdString())))
        return UsageError{QStringLiteral("Unknown printer “%1” (use m5 or m5c).").arg(parser.value(printer))};
    if (parser.isSet(filament) && !(options.filament = FilamentPreset::find(parser.value(filament).toStdString())))
        return UsageError{
            QStringLiteral("Unknown filament “%1” (use pla, pla-plus, petg, abs or tpu).").arg(parser.value(filament))};

    const std::pair<const QCommandLineOption*, std::optional<double>*> numbers[] = {
        {&layerHeight, &options.layerHeight},
        {&infill, &options.infill},
        {&speed, &options.speed},
        {&acceleration, &options.acceleration},
        {&spoolGrams, &options.spoolGrams}};
    for (const auto& [option, target] : numbers) {
        if (!parser.isSet(*option))
            continue;
        *target = parseNumber(parser.value(*option));
        if (!*target)
            return UsageError{
                QStringLiteral("--%1 needs a number, not “%2”.").arg(option->names().front(), parser.value(*option))};
    }
    if (parser.isSet(threads)) {
        std::int64_t count = 0;
        if (!text::parseInt64(parser.value(threads).toStdString(), count))
            return UsageError{QStringLiteral("--threads needs a whole number, not “%1”.").arg(parser.value(threads))};
        options.threads = count;
    }
    if (parser.isSet(price)) {
        // The window's price row refuses amounts above 100000 before they reach the store.
        options.price = PriceInput::parse(parser.value(price).toStdString());
        if (!options.price || !std::isfinite(*options.price) || *options.price > 100000)
            return UsageError{
                QStringLiteral("--price needs a spool price such as 24.99, not “%1”.").arg(parser.value(price))};
    }
    if (options.models.isEmpty() && !parser.isSet(QStringLiteral("help")))
        return UsageError{QStringLiteral("Name at least one model file.")};
    return options;
}

QJsonValue optionalNumber(std::optional<double> value)
{
    return value && std::isfinite(*value) ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalText(const std::optional<std::string>& text)
{
    return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue(QJsonValue::Null);
}

QString pathText(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

// What the summary reports about one finished run.
struct Summary {
    QJsonArray objects;
    QJsonValue slice = QJsonValue::Null;
    std::optional<QString> error;
};

Summary summarize(const AppStore& store)
{
    Summary summary;
    for (const SceneObject& object : store.objects()) {
        QJsonObject entry{{"name", QString::fromStdString(object.name)}};
        if (object.mesh) {
            const MeshData& mesh = *object.mesh;
            entry["triangles"] = static_cast<qint64>(mesh.triangleCount());
            entry["size"] = QJsonArray{static_cast<double>(mesh.maxBound.x - mesh.minBound.x),
                                       static_cast<double>(mesh.maxBound.y - mesh.minBound.y),
                                       static_cast<double>(mesh.maxBound.z - mesh.minBound.z)};
        } else {
            entry["triangles"] = QJsonValue::Null;
            entry["size"] = QJsonValue::Null;
        }
        entry["fileSize"] =
            object.fileSize ? QJsonValue(static_cast<qint64>(*object.fileSize)) : QJsonValue(QJsonValue::Null);
        summary.objects.append(entry);
    }
    if (const auto& document = store.gcode(); document && store.gcodeURL()) {
        const double density = store.slicedFilament().density;
        const std::optional<double> cost = store.slicedPricePerKg() > 0 ? store.materialCost() : std::nullopt;
        std::filesystem::path package = *store.gcodeURL();
        package.replace_extension(".3mf");
        summary.slice = QJsonObject{
            {"gcode", pathText(*store.gcodeURL())},
            {"package", pathText(package)},
            {"layers", static_cast<qint64>(document->layers.size())},
            {"toolpathMoves", static_cast<qint64>(document->totalSegments)},
            {"truncated", document->truncated},
            {"estimatedSeconds", optionalNumber(document->estimatedSeconds)},
            {"formattedTime", optionalText(document->formattedTime())},
            {"filamentMM", optionalNumber(document->filamentMM)},
            {"filamentGrams", optionalNumber(document->filamentMass(density))},
            {"formattedFilament", optionalText(document->formattedFilament(density))},
            {"materialCost", optionalNumber(cost)},
            {"formattedCost",
             cost ? QJsonValue(QString::fromStdString(Fmt::currency(*cost))) : QJsonValue(QJsonValue::Null)},
            {"sliceSeconds", optionalNumber(store.lastSliceSeconds())},
        };
    }
    summary.error = store.errorMessage();
    return summary;
}

void printText(const Summary& summary, QTextStream& out)
{
    for (const QJsonValue& value : summary.objects) {
        const QJsonObject object = value.toObject();
        out << object["name"].toString() << ": ";
        if (object["triangles"].isNull()) {
            out << "not loaded";
        } else {
            const QJsonArray size = object["size"].toArray();
            out << object["triangles"].toInteger() << " triangles, "
                << QString::asprintf("%.1f × %.1f × %.1f mm", size[0].toDouble(), size[1].toDouble(),
                                     size[2].toDouble());
        }
        if (!object["fileSize"].isNull())
            out << ", " << object["fileSize"].toInteger() << " bytes";
        out << "\n";
    }
    if (!summary.slice.isObject())
        return;
    const QJsonObject slice = summary.slice.toObject();
    const auto textOr = [&](const char* key, const char* absent) {
        return slice[key].isNull() ? QString::fromUtf8(absent) : slice[key].toString();
    };
    out << "G-code: " << slice["gcode"].toString() << "\n";
    out << "Layers: " << slice["layers"].toInteger() << "\n";
    out << "Toolpath moves: " << slice["toolpathMoves"].toInteger()
        << (slice["truncated"].toBool() ? " (preview truncated)" : "") << "\n";
    out << "Estimated time: " << textOr("formattedTime", "not reported") << "\n";
    out << "Filament: " << textOr("formattedFilament", "not reported") << "\n";
    out << "Material cost: " << textOr("formattedCost", "no spool price set") << "\n";
    if (!slice["sliceSeconds"].isNull())
        out << "Slice time: " << QString::fromStdString(Fmt::duration(slice["sliceSeconds"].toDouble())) << "\n";
}

// Applies the options through the store's setters, opens the models and raises the slice request.
void start(AppStore& store, const Options& options)
{
    if (options.printer)
        store.selectPrinter(*options.printer);
    if (options.filament)
        store.selectFilament(*options.filament);
    if (options.brim)
        store.setBrim(true);
    if (options.acceleration)
        store.setAcceleration(*options.acceleration);
    if (options.threads)
        store.setThreads(*options.threads);
    if (options.spoolGrams)
        store.setSpoolGrams(*options.spoolGrams);
    if (options.price)
        store.setTypedPrice(*options.price);
    for (const QString& model : options.models) {
        store.open(std::filesystem::absolute(std::filesystem::path(QFile::encodeName(model).toStdString())));
        // The new object is selected, so the per-object options land on it.
        if (options.layerHeight)
            store.setLayerHeight(*options.layerHeight);
        if (options.infill)
            store.setInfill(*options.infill);
        if (options.supports)
            store.setSupports(true);
        if (options.speed)
            store.setSpeedScale(*options.speed);
    }
    // A speed change arms the window's automatic re-slice; here the command line alone decides.
    store.discardGCode();
    if (options.slice) {
        store.setPendingAutoSlice(true);
        store.maybeAutoSlice();
    }
}

// Done when nothing loads, nothing slices and no slice request can still be carried out.
bool finished(const AppStore& store)
{
    if (store.isLoadingModel() || store.isSlicing())
        return false;
    return !store.pendingAutoSlice() || store.objects().empty();
}

} // namespace

int runHeadless(const QStringList& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    const std::variant<Options, UsageError> parsed = parseArguments(arguments, parser);
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        err << "vellomar-slicer: " << usage->message << "\n\n" << parser.helpText();
        err.flush();
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        out << parser.helpText();
        out.flush();
        return 0;
    }
    const Options& options = std::get<Options>(parsed);

    AppStore store;
    QObject::connect(&store, &AppStore::sliceStageChanged, &store, [&] {
        err << store.sliceStage() << "\n";
        err.flush();
    });
    QEventLoop loop;
    // Checked after each store step has run to its end, never in the middle of one.
    const auto check = [&] {
        QTimer::singleShot(0, &loop, [&] {
            if (finished(store))
                loop.quit();
        });
    };
    for (auto changed : {&AppStore::objectsChanged, &AppStore::isSlicingChanged, &AppStore::pendingAutoSliceChanged})
        QObject::connect(&store, changed, &loop, check);
    start(store, options);
    check();
    loop.exec();

    Summary summary = summarize(store);
    if (!summary.error && options.slice && summary.slice.isNull()) // cancelled or outdated: say why
        summary.error = store.sliceStage().isEmpty() ? QStringLiteral("Nothing was sliced.") : store.sliceStage();
    if (options.json) {
        const QJsonObject document{
            {"objects", summary.objects},
            {"slice", summary.slice},
            {"error", summary.error ? QJsonValue(*summary.error) : QJsonValue(QJsonValue::Null)}};
        out << QJsonDocument(document).toJson(QJsonDocument::Compact) << "\n";
    } else {
        printText(summary, out);
    }
    out.flush();
    if (summary.error) {
        err << *summary.error << "\n";
        err.flush();
        return 1;
    }
    return 0;
}

} // namespace vellomar
