/*
 * Runs the slicer without a window: reads the command line, drives an AppStore through an event
 * loop until its work is over, then prints a summary as text or JSON. parseArguments() turns the
 * arguments into Options or a UsageError, and start() hands accepted options to the store. From
 * then on the store's change signals make runHeadless() ask finished() whether to leave the loop,
 * and a stop signal leaves it early. summarize() reads the store once afterwards, and both output
 * forms are built from that one Summary. Progress, usage errors and failures go to the error
 * stream, and the exit status is 0, 1 for a failed run, 2 for a usage error, or the stop signal's
 * own.
 */
#include "cli/HeadlessRun.h"

#include "gcode/GCodeDocument.h"
#include "model/Fmt.h"
#include "model/PriceInput.h"
#include "model/SettingRanges.h"
#include "model/TextScan.h"
#include "model/UsableCpus.h"
#include "store/AppStore.h"
#include "store/StopSignals.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <stdexcept>
#include <variant>

namespace vellomar {
namespace {

// What was asked for on the command line. A null preset or an empty optional means the option was
// not given, and start() then leaves the store's own setting as it is, except for threads, which
// gets a default there. The presets are pointed to, not owned.
struct Options {
    std::vector<std::string> models; // the paths' exact bytes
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

// The arguments as QCommandLineParser reads them, with every argument that is not an option
// replaced by a stand-in for its exact bytes: a file name that is not UTF-8 is a valid Linux path,
// and decoding it would open another file.
class Arguments {
public:
    // Keeps a reference to the list, so the caller's vector must outlive this object. Example: for
    // {"vellomar-slicer", "--layer-height", "0.2", "a.stl"} the parser sees the first two as they
    // are, then U+E000 followed by "2" and U+E000 followed by "3"; bytes() of the former gives
    // back "0.2".
    explicit Arguments(const std::vector<std::string>& raw)
        : raw_(raw)
    {
        bool optionsEnded = false;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const std::string& argument = raw[i];
            if (i > 0 && (optionsEnded || argument.empty() || argument.front() != '-'))
                forParser_.append(standIn + QString::number(i));
            else
                forParser_.append(QString::fromUtf8(argument.data(), static_cast<qsizetype>(argument.size())));
            // Set only after the append, so the "--" itself still reaches the parser as text and
            // ends the options there as well.
            optionsEnded = optionsEnded || (i > 0 && argument == "--");
        }
    }

    const QStringList& forParser() const { return forParser_; }

    // The exact bytes behind a value the parser gave back.
    std::string bytes(const QString& value) const
    {
        if (value.startsWith(standIn)) {
            bool ok = false;
            const qsizetype index = QStringView(value).mid(standIn.size()).toLongLong(&ok);
            if (ok && index > 0 && static_cast<std::size_t>(index) < raw_.size())
                return raw_[static_cast<std::size_t>(index)];
        }
        return value.toStdString();
    }
    // The same as text (invalid UTF-8 shown as U+FFFD).
    QString text(const QString& value) const
    {
        const std::string raw = bytes(value);
        return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    }

private:
    static inline const QString standIn = QString(QChar(0xE000));
    const std::vector<std::string>& raw_;
    QStringList forParser_;
};

// A plain decimal number ("0.2", "-1", "1e3", ".5"); hexadecimal floats, inf and nan are not.
std::optional<double> parseNumber(const std::string& text)
{
    // Static, so the pattern is compiled once. regex_match() must cover the whole text, so "0.2mm"
    // is refused, while "5." passes.
    static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    double value = 0;
    // The pattern alone lets "1e999" through, which no double can hold, hence the check for a
    // finite value. Before "::" a variable's name is not considered, so text::parseDouble means
    // the namespace although the parameter is also called text.
    if (!std::regex_match(text, decimal) || !text::parseDouble(text, value) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// The 'g' format drops trailing zeros, so the limits read "0.06" and "5000" in messages.
QString rangeText(double value) { return QString::number(value, 'g', 12); }

// Registers the options, parses, then checks values in turn and returns at the first problem. The
// parser belongs to the caller, which needs it afterwards for the help text; the options are added
// before anything can fail, so that text is complete after a usage error too.
std::variant<Options, UsageError> parseArguments(const Arguments& arguments, QCommandLineParser& parser)
{
    parser.setApplicationDescription(QStringLiteral("Vellomar Slicer — prepares models for the AnkerMake M5 and M5C."));
    // Registered so that the parser accepts it; its presence is not looked at here.
    const QCommandLineOption headless(QStringLiteral("headless"), QStringLiteral("Run without a window."));
    const QCommandLineOption slice(QStringLiteral("slice"), QStringLiteral("Slice once the models have loaded."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the summary as one JSON object."));
    const QCommandLineOption printer(QStringLiteral("printer"), QStringLiteral("Printer: m5 or m5c."),
                                     QStringLiteral("id"));
    const QCommandLineOption filament(
        QStringLiteral("filament"), QStringLiteral("Filament: pla, pla-plus, petg, abs or tpu."), QStringLiteral("id"));
    const QCommandLineOption layerHeight(QStringLiteral("layer-height"),
                                         QStringLiteral("Layer height in mm, 0.06 to 0.36."), QStringLiteral("mm"));
    const QCommandLineOption infill(QStringLiteral("infill"), QStringLiteral("Infill in percent, 0 to 100."),
                                    QStringLiteral("percent"));
    const QCommandLineOption speed(QStringLiteral("speed"),
                                   QStringLiteral("Speed scale, 0.05 to 2 (1 = the profile's speeds)."),
                                   QStringLiteral("factor"));
    const QCommandLineOption supports(QStringLiteral("supports"), QStringLiteral("Generate supports."));
    const QCommandLineOption brim(QStringLiteral("brim"), QStringLiteral("Add a 5 mm brim."));
    const QCommandLineOption acceleration(QStringLiteral("acceleration"),
                                          QStringLiteral("Maximum acceleration in mm/s², 500 to the printer's maximum "
                                                         "(5000)."),
                                          QStringLiteral("mm/s²"));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("Engine threads, 1 to the number of usable processors (default: all of them)."),
        QStringLiteral("count"));
    const QCommandLineOption price(
        QStringLiteral("price"),
        QStringLiteral("Price of one spool of the filament, as typed (saved in the preferences)."),
        QStringLiteral("price"));
    const QCommandLineOption spoolGrams(
        QStringLiteral("spool-grams"),
        QStringLiteral("Net weight of one spool in grams, 50 to 5000 (saved in the preferences)."),
        QStringLiteral("grams"));
    parser.addOptions({headless, slice, json, printer, filament, layerHeight, infill, speed, supports, brim,
                       acceleration, threads, price, spoolGrams});
    // parse(), unlike process(), does not act on --help by itself, so runHeadless() looks for the
    // option and prints the text.
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("model"), QStringLiteral("STL, OBJ or 3MF files."),
                                 QStringLiteral("MODEL…"));

    if (!parser.parse(arguments.forParser()))
        return UsageError{parser.errorText()};
    // For presets and messages, where text is wanted. Paths, numbers and the price go through
    // bytes() instead.
    const auto value = [&](const QCommandLineOption& option) { return arguments.text(parser.value(option)); };
    Options options;
    for (const QString& model : parser.positionalArguments())
        options.models.push_back(arguments.bytes(model));
    options.slice = parser.isSet(slice);
    options.json = parser.isSet(json);
    options.supports = parser.isSet(supports);
    options.brim = parser.isSet(brim);
    // find() gives null for an unknown id, so the assignment doubles as the test.
    if (parser.isSet(printer) && !(options.printer = PrinterPreset::find(value(printer).toStdString())))
        return UsageError{QStringLiteral("Unknown printer “%1” (use m5 or m5c).").arg(value(printer))};
    if (parser.isSet(filament) && !(options.filament = FilamentPreset::find(value(filament).toStdString())))
        return UsageError{
            QStringLiteral("Unknown filament “%1” (use pla, pla-plus, petg, abs or tpu).").arg(value(filament))};

    // The store would limit these silently; a value typed out of range is refused instead, so the
    // print is never other than asked for.
    const PrinterPreset& chosenPrinter = options.printer ? *options.printer : PrinterPreset::all().front();
    // One row per numeric option: where its value goes in options, the range it must lie in, and
    // the unit shown in the message. A row points into local objects and is used only within this
    // function.
    struct Number {
        const QCommandLineOption* option;
        std::optional<double>* target;
        SettingRanges::Range range;
        const char* unit;
    };
    const Number numbers[] = {
        {&layerHeight, &options.layerHeight, SettingRanges::layerHeight, " mm"},
        {&infill, &options.infill, SettingRanges::infill, " %"},
        {&speed, &options.speed, SettingRanges::speedScale, ""},
        {&acceleration, &options.acceleration, SettingRanges::acceleration(chosenPrinter.maxAcceleration), " mm/s²"},
        {&spoolGrams, &options.spoolGrams, SettingRanges::spoolGrams, " g"}};
    for (const Number& number : numbers) {
        if (!parser.isSet(*number.option))
            continue;
        *number.target = parseNumber(arguments.bytes(parser.value(*number.option)));
        // With a range of 0 to 100, "--infill 150" parses as 150, fails contains() and is reported
        // with both limits. The five texts go in through one arg() call, so a "%1" inside the
        // typed value is not replaced in its turn.
        if (!*number.target || !number.range.contains(**number.target))
            return UsageError{QStringLiteral("--%1 needs a number from %2 to %3%4, not “%5”.")
                                  .arg(number.option->names().front(), rangeText(number.range.lowest),
                                       rangeText(number.range.highest), QString::fromUtf8(number.unit),
                                       value(*number.option))};
    }
    if (parser.isSet(threads)) {
        const auto usable = static_cast<std::int64_t>(usableCpuCount());
        std::int64_t count = 0;
        // With 8 usable processors, 1 to 8 pass, while 0, 9 and text that is no whole number are
        // refused.
        if (!text::parseInt64(arguments.bytes(parser.value(threads)), count) || count < 1 || count > usable)
            return UsageError{QStringLiteral("--threads needs a whole number from 1 to %1, not “%2”.")
                                  .arg(QString::number(usable), value(threads))};
        options.threads = count;
    }
    if (parser.isSet(price)) {
        // The window's price row refuses amounts above 100000 before they reach the store.
        options.price = PriceInput::parse(arguments.bytes(parser.value(price)));
        // Three refusals share one message: text that is no price, an infinite amount, and an
        // amount outside the store's range for a spool.
        if (!options.price || !std::isfinite(*options.price) || !SettingRanges::spoolPrice.contains(*options.price))
            return UsageError{QStringLiteral("--price needs a spool price such as 24.99, not “%1”.").arg(value(price))};
    }
    // --help excuses a missing model, but not a bad value, which has already been refused above.
    if (options.models.empty() && !parser.isSet(QStringLiteral("help")))
        return UsageError{QStringLiteral("Name at least one model file.")};
    return options;
}

// Text for a terminal: control characters (which could move the cursor or recolour the terminal)
// are shown escaped, "\x1B" or "\u009B"; line feeds and tabs stay.
QString terminalText(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        // A carriage return is escaped too, as "\x0D", since only line feed and tab are let
        // through. The loop sees UTF-16 units, and surrogates lie outside these ranges, so
        // characters beyond U+FFFF pass unchanged.
        if ((code < 0x20 && code != u'\n' && code != u'\t') || code == 0x7F)
            shown += QString::asprintf("\\x%02X", static_cast<unsigned>(code));
        else if (code >= 0x80 && code <= 0x9F)
            shown += QString::asprintf("\\u%04X", static_cast<unsigned>(code));
        else
            shown += c;
    }
    return shown;
}

QJsonValue optionalNumber(std::optional<double> value)
{
    // JSON has no NaN or infinity, so such a value is reported as null, like a missing one.
    return value && std::isfinite(*value) ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonValue optionalText(const std::optional<std::string>& text)
{
    return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue(QJsonValue::Null);
}

QString pathText(const std::filesystem::path& path) { return QFile::decodeName(path.c_str()); }

// What the summary reports about one finished run.
struct Summary {
    // The values are kept in their JSON form; printText() reads the same ones back, so the two
    // outputs cannot disagree. A null slice means there is no G-code to report, and an empty error
    // means the run succeeded.
    QJsonArray objects;
    QJsonValue slice = QJsonValue::Null;
    std::optional<QString> error;
};

// Only reads the store, so call it once the event loop has ended and the results no longer change.
Summary summarize(const AppStore& store)
{
    Summary summary;
    for (const SceneObject& object : store.objects()) {
        QJsonObject entry{{"name", QString::fromStdString(object.name)}};
        if (object.mesh) {
            const MeshData& mesh = *object.mesh;
            entry["triangles"] = static_cast<qint64>(mesh.triangleCount());
            // The extents along x, y and z: bounds from -10 to 15 on x give 25.
            entry["size"] = QJsonArray{static_cast<double>(mesh.maxBound.x - mesh.minBound.x),
                                       static_cast<double>(mesh.maxBound.y - mesh.minBound.y),
                                       static_cast<double>(mesh.maxBound.z - mesh.minBound.z)};
        } else {
            // An object without a mesh keeps its entry with null values, which printText() shows
            // as "not loaded".
            entry["triangles"] = QJsonValue::Null;
            entry["size"] = QJsonValue::Null;
        }
        entry["fileSize"] =
            object.fileSize ? QJsonValue(static_cast<qint64>(*object.fileSize)) : QJsonValue(QJsonValue::Null);
        summary.objects.append(entry);
    }
    // Both the parsed document and its file are needed; with either one absent the slice stays
    // null.
    if (const auto& document = store.gcode(); document && store.gcodeURL()) {
        const double density = store.slicedFilament().density;
        // Without a price the cost is null rather than 0, so the text output can say that no spool
        // price is set.
        const std::optional<double> cost = store.slicedPricePerKg() > 0 ? store.materialCost() : std::nullopt;
        // Derived from the G-code path by swapping the extension: "part.gcode" gives "part.3mf".
        // Whether that file exists is not checked here.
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
    for (const auto& value : summary.objects) {
        const QJsonObject object = value.toObject();
        out << terminalText(object["name"].toString()) << ": ";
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
    // Picks the wording for a null value, so an estimate that is absent is not printed as an empty
    // line or a zero.
    const auto textOr = [&](const char* key, const char* absent) {
        return slice[key].isNull() ? QString::fromUtf8(absent) : slice[key].toString();
    };
    out << "G-code: " << terminalText(slice["gcode"].toString()) << "\n";
    out << "Layers: " << slice["layers"].toInteger() << "\n";
    out << "Toolpath moves: " << slice["toolpathMoves"].toInteger()
        << (slice["truncated"].toBool() ? " (preview truncated)" : "") << "\n";
    out << "Estimated time: " << textOr("formattedTime", "not reported") << "\n";
    out << "Filament: " << textOr("formattedFilament", "not reported") << "\n";
    out << "Material cost: " << textOr("formattedCost", "no spool price set") << "\n";
    // Unlike the lines above, this one is left out altogether when there is no value.
    if (!slice["sliceSeconds"].isNull())
        out << "Slice time: " << QString::fromStdString(Fmt::duration(slice["sliceSeconds"].toDouble())) << "\n";
}

// Applies the options through the store's setters, opens the models and raises the slice request.
void start(AppStore& store, const Options& options)
{
    // The printer is set before the acceleration, so the store already holds the printer whose
    // maximum that value was checked against.
    if (options.printer)
        store.selectPrinter(*options.printer);
    if (options.filament)
        store.selectFilament(*options.filament);
    // The switches can only turn a setting on; without --brim the store keeps its own value. The
    // same holds for the supports below.
    if (options.brim)
        store.setBrim(true);
    if (options.acceleration)
        store.setAcceleration(*options.acceleration);
    // The window leaves a processor free to stay responsive; without a window the engine gets every
    // processor this process may use, unless --threads says otherwise.
    store.setThreads(options.threads.value_or(static_cast<std::int64_t>(usableCpuCount())));
    if (options.spoolGrams)
        store.setSpoolGrams(*options.spoolGrams);
    if (options.price)
        store.setTypedPrice(*options.price);
    for (const std::string& model : options.models) {
        // A relative path is resolved against the working directory here. The path is built from
        // the argument's exact bytes, so a name that is not UTF-8 still opens.
        store.open(std::filesystem::absolute(std::filesystem::path(model)));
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
        // Comes after discardGCode(), which is there to clear what the setters above may have
        // armed; raised earlier, this request could be lost with it. While it stays pending,
        // finished() keeps the loop running.
        store.setPendingAutoSlice(true);
        store.maybeAutoSlice();
    }
}

// Done when nothing loads, nothing slices and no slice request can still be carried out.
bool finished(const AppStore& store)
{
    if (store.isLoadingModel() || store.isSlicing())
        return false;
    // A request with no object left to slice would stay pending for good, so an empty store counts
    // as done; otherwise the loop would never end.
    return !store.pendingAutoSlice() || store.objects().empty();
}

} // namespace

// The argument list must include the program name at index 0. A usage error or --help returns
// before the store is created.
int runHeadless(const std::vector<std::string>& arguments, QTextStream& out, QTextStream& err)
{
    QCommandLineParser parser;
    const Arguments parserArguments(arguments);
    const std::variant<Options, UsageError> parsed = parseArguments(parserArguments, parser);
    if (const auto* usage = std::get_if<UsageError>(&parsed)) {
        err << "vellomar-slicer: " << terminalText(usage->message) << "\n\n" << parser.helpText();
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
    // Progress goes to the error stream, so that standard output carries the summary alone and
    // --json output can be parsed as it is.
    QObject::connect(&store, &AppStore::sliceStageChanged, &store, [&] {
        err << terminalText(store.sliceStage()) << "\n";
        err.flush();
    });
    QEventLoop loop;
    // Checked after each store step has run to its end, never in the middle of one.
    const auto check = [&] {
        // A zero timer fires once control is back in the event loop, after the slot that emitted
        // the signal has returned. Several signals may queue several checks, which is harmless:
        // each one looks at the store afresh, and a repeated quit() changes nothing.
        QTimer::singleShot(0, &loop, [&] {
            if (finished(store))
                loop.quit();
        });
    };
    // These are the changes that can turn finished() true. A new condition there needs its signal
    // in this list, or the loop may not notice it.
    for (auto changed : {&AppStore::objectsChanged, &AppStore::isSlicingChanged, &AppStore::pendingAutoSliceChanged})
        QObject::connect(&store, changed, &loop, check);

    // Ctrl-C, SIGTERM and SIGHUP cancel as the window's Cancel does, then end with 128 + the signal.
    std::unique_ptr<StopSignals> stopSignals;
    // If the handlers cannot be set up, the run goes on without them; stopSignals stays null,
    // which is why the connection below is guarded.
    try {
        stopSignals = std::make_unique<StopSignals>();
    } catch (const std::exception&) { // another part of this process already owns the signals
    }
    int stoppedBy = 0;
    if (stopSignals)
        QObject::connect(stopSignals.get(), &StopSignals::stopRequested, &loop, [&](int signal) {
            // The callback may run after this handler has returned, so the signal number is
            // copied; stoppedBy and loop live until runHeadless() ends and can be captured by
            // reference.
            stopThen(store, [&, signal] {
                stoppedBy = signal;
                loop.quit();
            });
        });
    start(store, options);
    // Covers a run in which no later signal arrives. The check is only queued here, so its quit()
    // reaches a loop that is already running; a quit() before exec() would have no effect.
    check();
    loop.exec();
    // A stopped run prints no summary, as its results may be incomplete.
    if (stoppedBy != 0)
        return StopSignals::exitStatus(stoppedBy);

    Summary summary = summarize(store);
    // Only a requested slice can be missing: without --slice a null slice is the normal result. An
    // error from the store takes precedence over this message.
    if (!summary.error && options.slice && summary.slice.isNull()) // cancelled or outdated: say why
        summary.error = store.sliceStage().isEmpty() ? QStringLiteral("Nothing was sliced.") : store.sliceStage();
    if (options.json) {
        // The three keys are present in every outcome, with null for what is absent, so a failed
        // run still prints a whole object before it returns 1.
        const QJsonObject document{
            {"objects", summary.objects},
            {"slice", summary.slice},
            {"error", summary.error ? QJsonValue(*summary.error) : QJsonValue(QJsonValue::Null)}};
        out << QJsonDocument(document).toJson(QJsonDocument::Compact) << "\n";
    } else {
        printText(summary, out);
    }
    // Flushed before the error is written, so the summary comes first when both streams share a
    // terminal.
    out.flush();
    if (summary.error) {
        err << terminalText(*summary.error) << "\n";
        err.flush();
        return 1;
    }
    return 0;
}

} // namespace vellomar
