#pragma once
// A snapshot of everything on the plate that changes what a slice produces: per object its id, name
// and settings, plus the plate-wide printer, filament, brim and acceleration. A slice records the
// signature when it starts and installs its result only if the plate still has that signature.

#include "model/Presets.h"
#include "model/SceneObject.h"
#include "model/Uuid.h"

#include <string>
#include <vector>

namespace vellomar {

struct PlateSignature {
    struct Item {
        Uuid id;
        std::string name;
        ObjectSettings settings;
        friend bool operator==(const Item&, const Item&) = default;
    };

    std::vector<Item> items; // one per object in plate order, loading objects included
    PrinterPreset printer;
    FilamentPreset filament;
    bool brim = false;
    double acceleration = 0;

    // Mesh, file location, file size and ground offset are deliberately left out: they follow from
    // the items and cannot change a slice on their own.
    static PlateSignature of(const std::vector<SceneObject>& objects, const PrintSettings& settings)
    {
        PlateSignature signature{{}, settings.printer, settings.filament, settings.brim, settings.acceleration};
        signature.items.reserve(objects.size());
        for (const SceneObject& object : objects)
            signature.items.push_back({object.id, object.name, object.settings});
        return signature;
    }

    // Field by field; a NaN setting makes two signatures unequal.
    friend bool operator==(const PlateSignature&, const PlateSignature&) = default;
};

} // namespace vellomar
