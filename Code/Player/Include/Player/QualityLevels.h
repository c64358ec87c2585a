#pragma once
// The render quality levels a project offers: the list of levels that load, and the resolution
// of the current one from the user's choice, the project's default and the list itself.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Math/Guid.h"
#include "Core/Text/String.h"

namespace core
{
    class RefCounted;
    struct TypeInfo;
} // namespace core

namespace project
{
    class ProjectSettings;
}

namespace resource
{
    class ResourceManager;
}

namespace player
{
    // One offered level: its asset id, label and the render settings it stands for.
    struct QualityLevelEntry
    {
        core::Guid id;
        core::WideString label;
        u32 msaaSamples = 1;
        u32 antialiasing = 0;
        u32 shadows = 0;
        f32 shadowDistanceMax = 0.0f;
        bool ambientOcclusion = false;
        bool reflections = false;
        bool globalIllumination = false;
        bool bloom = false;
        u32 environmentResolution = 0;
    };

    // The levels that loaded, the current one (nil: none) and the callback a choice runs.
    struct QualityLevelList
    {
        core::Array<QualityLevelEntry> entries;
        core::Guid current;
        core::Function<void(const core::Guid&)> onChosen;

        // The first entry with the id, or null.
        const QualityLevelEntry* FindById(const core::Guid& id) const;
        // The first entry whose label is exactly the text, or null.
        const QualityLevelEntry* FindByLabel(core::StringView label) const;
        // Makes an offered level current and runs onChosen with its id; false when none has the id.
        bool Choose(const core::Guid& id);
    };

    // Loads one level asset into the entry's settings (id and label included); false when the
    // asset does not load or is not a quality level. The player loads through its resource manager.
    using QualityLevelLoader = core::Function<bool(const core::Guid& id, QualityLevelEntry& entry)>;

    // Copies a loaded level's label and render settings into the entry, each found by its
    // reflected name ("label", "msaaSamples", ...) on the object's type and its bases; false when
    // the object is null or not of the level type (or one derived from it). A setting the type
    // lacks, or whose value is no number in the field's range, keeps the entry's default.
    bool ReadQualityLevel(core::RefCounted* level, const core::TypeInfo* levelType, QualityLevelEntry& entry);
    // A loader that loads the level asset of the level type through the resource manager (neither
    // is owned) and reads it with ReadQualityLevel; the handle is released after each read.
    QualityLevelLoader ResourceQualityLevelLoader(resource::ResourceManager* resources, const core::TypeInfo* levelType);

    // Rebuilds the list from the project's levels that load (a Warning on "Quality" for each that
    // does not) and resolves the current level for the requested one; returns it (nil: none).
    core::Guid BuildQualityLevels(QualityLevelList& list, const project::ProjectSettings& settings,
                                  const QualityLevelLoader& load, const core::Guid& requested);
} // namespace player
