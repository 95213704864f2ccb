// What the window reads besides the store's fields: the engine's and the sender's availability,
// kept up to date off the main thread, the slicing core's name, the catalogs for the pickers, the
// preview legend and the machine's processors.

#include "store/AppStore.h"

#include "engine/EngineRunner.h"
#include "engine/SenderLink.h"
#include "gcode/GCodeDocument.h"
#include "model/UsableCpus.h"

#include <QFile>
#include <QFutureWatcher>
#include <QJSEngine>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace vellomar {
namespace {

AppStore* qmlStore = nullptr;

// The core named in the engine's "--version" line, "quenlo-slicer-engine 0.1.0 (slicing core:
// PrusaSlicer 2.5.0)"; empty when the engine does not answer in time or says something else.
QString slicingCoreOf(const std::filesystem::path& engine)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QFile::decodeName(engine.c_str()), {QStringLiteral("--version")});
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    static const QRegularExpression core(QStringLiteral("slicing core:\\s*([^)\\n]+)\\)"));
    const QRegularExpressionMatch match = core.match(QString::fromUtf8(process.readAll()));
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
}

// "#rrggbb" of a colour with components in 0…1, as QML reads colours.
QString colourName(Vec3f colour)
{
    const auto channel = [](float value) { return static_cast<int>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255)); };
    return QString::asprintf("#%02x%02x%02x", channel(colour.x), channel(colour.y), channel(colour.z));
}

// A catalog as the pickers read it: [{id, name}] in catalog order.
template <class Preset> QVariantList pickerEntries(const std::vector<Preset>& catalog)
{
    QVariantList list;
    for (const Preset& preset : catalog)
        list.push_back(QVariantMap{{QStringLiteral("id"), QString::fromStdString(preset.id)},
                                   {QStringLiteral("name"), QString::fromStdString(preset.name)}});
    return list;
}

} // namespace

void AppStore::setQmlInstance(AppStore* store) { qmlStore = store; }

AppStore* AppStore::qmlInstance() { return qmlStore; }

AppStore* AppStoreSingleton::create(QQmlEngine*, QJSEngine*)
{
    // The application owns the store; the engine must never delete it.
    if (qmlStore)
        QJSEngine::setObjectOwnership(qmlStore, QJSEngine::CppOwnership);
    return qmlStore;
}

bool AppStore::knownEngineAvailable() const
{
    if (!availability_) // a first answer at once; later ones come from refreshAvailability
        availability_ = Availability{EngineRunner::locateEngine(), SenderLink::isAvailable()};
    return availability_->engine.has_value();
}

bool AppStore::knownSenderAvailable() const
{
    knownEngineAvailable();
    return availability_->sender;
}

QString AppStore::knownEnginePath() const
{
    knownEngineAvailable();
    return availability_->engine ? QFile::decodeName(availability_->engine->c_str()) : QString();
}

void AppStore::refreshAvailability()
{
    if (availabilityLookupRunning_)
        return;
    availabilityLookupRunning_ = true;
    // Both lookups touch the disk (and GIO's desktop-entry cache); the window must not wait for them.
    auto* watcher = new QFutureWatcher<Availability>(this);
    connect(watcher, &QFutureWatcher<Availability>::finished, this, [this, watcher] {
        watcher->deleteLater();
        availabilityLookupRunning_ = false;
        applyAvailability(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([] {
        return Availability{EngineRunner::locateEngine(), SenderLink::isAvailable()};
    }));
}

void AppStore::applyAvailability(const Availability& found)
{
    const std::optional<Availability> before = availability_;
    availability_ = found;
    if (!before || before->engine.has_value() != found.engine.has_value())
        emit engineAvailableChanged();
    if (!before || before->engine != found.engine)
        emit enginePathChanged();
    if (!before || before->sender != found.sender)
        emit senderAvailableChanged();
    if (found.engine)
        askSlicingCore(*found.engine);
}

void AppStore::askSlicingCore(const std::filesystem::path& engine)
{
    if (slicingCoreAsked_)
        return;
    slicingCoreAsked_ = true;
    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QString core = watcher->result();
        if (core.isEmpty() || core == slicingCore_)
            return;
        slicingCore_ = core;
        emit slicingCoreChanged();
    });
    watcher->setFuture(QtConcurrent::run([engine] { return slicingCoreOf(engine); }));
}

void AppStore::watchAvailability(int intervalMilliseconds)
{
    if (!availabilityTimer_) {
        availabilityTimer_ = new QTimer(this);
        connect(availabilityTimer_, &QTimer::timeout, this, &AppStore::refreshAvailability);
        // A slice starting or ending is a good moment to look again, too.
        connect(this, &AppStore::isSlicingChanged, this, &AppStore::refreshAvailability);
    }
    if (intervalMilliseconds <= 0) {
        availabilityTimer_->stop();
        return;
    }
    availabilityTimer_->start(intervalMilliseconds);
    refreshAvailability();
}

QVariantList AppStore::printerCatalog() { return pickerEntries(PrinterPreset::all()); }

QVariantList AppStore::filamentCatalog() { return pickerEntries(FilamentPreset::all()); }

QVariantList AppStore::legendKinds()
{
    static const std::pair<ExtrusionKind, const char*> legend[] = {
        {ExtrusionKind::externalPerimeter, "External perimeter"},
        {ExtrusionKind::perimeter, "Perimeter"},
        {ExtrusionKind::solidInfill, "Solid infill"},
        {ExtrusionKind::infill, "Infill"},
        {ExtrusionKind::support, "Support"},
        {ExtrusionKind::bridge, "Bridge"},
    };
    QVariantList list;
    for (const auto& [kind, label] : legend) {
        const Vec3f colour = rgb(kind);
        list.push_back(QVariantMap{
            {QStringLiteral("kind"), static_cast<int>(rawValue(kind))},
            {QStringLiteral("label"), QString::fromUtf8(label)},
            {QStringLiteral("color"), colourName(colour)},
        });
    }
    return list;
}

int AppStore::processorCount() { return static_cast<int>(usableCpuCount()); }

QString AppStore::processorArchitecture() { return QSysInfo::currentCpuArchitecture(); }

QVariant AppStore::slicedFilamentMassValue() const
{
    if (!gcode_)
        return {};
    const std::optional<double> grams = gcode_->filamentMass(slicedFilament().density);
    return grams ? QVariant(*grams) : QVariant();
}

} // namespace vellomar
