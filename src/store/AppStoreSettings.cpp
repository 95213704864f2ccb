// Settings changes, staleness and the automatic re-slice: the plate-wide printer, filament, brim and
// acceleration, the selected object's layer height, infill, supports and speed scale, the debounce
// timer behind speed changes, and the pending-slice request.

#include "model/SettingRanges.h"
#include "store/AppStore.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace vellomar {
namespace {
// The pause after the last speed change before the plate re-slices by itself.
constexpr int debounceMilliseconds = 500;
} // namespace

void AppStore::selectPrinter(const PrinterPreset& printer)
{
    if (printSettings_.printer == printer)
        return;
    const ObjectEditGroup group(*this);
    editPrintSettings([&](PrintSettings& s) { s.printer = printer; });
    for (std::size_t i = 0; i < objects_.size(); ++i)
        clampOffsets(static_cast<std::ptrdiff_t>(i));
    bumpSceneRevision();
    discardGCode();
    setNeedsSlice(true);
}

void AppStore::selectPrinter(const QString& id)
{
    if (const PrinterPreset* printer = PrinterPreset::find(id.toStdString()))
        selectPrinter(*printer);
}

void AppStore::selectFilament(const FilamentPreset& filament)
{
    const FilamentPreset& current = printSettings_.filament;
    if (current.id == filament.id && current.name == filament.name && current.profileName == filament.profileName &&
        current.defaultSpeedScale == filament.defaultSpeedScale && current.density == filament.density)
        return;
    // Objects still on the old filament's default follow the new default; custom speeds stay.
    const ObjectEditGroup group(*this);
    const double oldDefault = current.defaultSpeedScale;
    for (std::size_t i = 0; i < objects_.size(); ++i)
        if (std::abs(objects_[i].settings.speedScale - oldDefault) < 0.001)
            editObject(i, [&](SceneObject& o) { o.settings.speedScale = filament.defaultSpeedScale; });
    editPrintSettings([&](PrintSettings& s) { s.filament = filament; });
    setNeedsSlice(true);
}

void AppStore::selectFilament(const QString& id)
{
    if (const FilamentPreset* filament = FilamentPreset::find(id.toStdString()))
        selectFilament(*filament);
}

void AppStore::setBrim(bool on)
{
    editPrintSettings([on](PrintSettings& s) { s.brim = on; });
    setNeedsSlice(true);
}

void AppStore::setAcceleration(double value)
{
    if (!std::isfinite(value))
        return;
    const double limited = SettingRanges::acceleration(printSettings_.printer.maxAcceleration).limit(value);
    editPrintSettings([limited](PrintSettings& s) { s.acceleration = limited; });
    setNeedsSlice(true);
}

void AppStore::setLayerHeight(double value)
{
    const auto index = selectedObjectIndex();
    if (!index || !std::isfinite(value))
        return;
    editObject(*index, [value](SceneObject& o) { o.settings.layerHeight = SettingRanges::layerHeight.limit(value); });
    setNeedsSlice(true);
}

void AppStore::setInfill(double value)
{
    const auto index = selectedObjectIndex();
    if (!index || !std::isfinite(value))
        return;
    editObject(*index, [value](SceneObject& o) { o.settings.infill = SettingRanges::infill.limit(value); });
    setNeedsSlice(true);
}

void AppStore::setSupports(bool on)
{
    const auto index = selectedObjectIndex();
    if (!index)
        return;
    editObject(*index, [on](SceneObject& o) { o.settings.supports = on; });
    setNeedsSlice(true);
}

void AppStore::setSpeedScale(double value)
{
    const auto index = selectedObjectIndex();
    if (!index || !std::isfinite(value))
        return;
    editObject(*index, [value](SceneObject& o) { o.settings.speedScale = SettingRanges::speedScale.limit(value); });
    setNeedsSlice(true);
    setIsPreviewStale(true);
    scheduleDebouncedSlice();
}

void AppStore::scheduleDebouncedSlice()
{
    cancelPreviewSliceTask();
    // A fresh timer per call: the handle's identity tells one pending request from the next.
    previewSliceTask_.reset(new QTimer);
    previewSliceTask_->setSingleShot(true);
    previewSliceTask_->setTimerType(Qt::PreciseTimer);
    connect(previewSliceTask_.get(), &QTimer::timeout, this, &AppStore::debouncedSliceFired);
    previewSliceTask_->start(debounceMilliseconds);
    emit previewSliceTaskChanged();
}

void AppStore::debouncedSliceFired()
{
    // A cancelled timer is stopped before it can fire, so reaching here means it ran to the end;
    // its handle stays in previewSliceTask_ until the next call or discard.
    setPendingAutoSlice(true);
    if (isSlicing_)
        cancelSlice(); // that slice is of an outdated plate; the finish step starts the new one
    maybeAutoSlice();
}

void AppStore::maybeAutoSlice()
{
    if (!pendingAutoSlice_)
        return;
    if (objects_.empty() || isLoadingModel() || isSlicing_)
        return;
    setPendingAutoSlice(false);
    slice(gcode_ != nullptr);
}

} // namespace vellomar
