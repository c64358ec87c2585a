#include "Player/QualityLevels.h"

#include "Core/Log.h"
#include "Project/ProjectSettings.h"

#include <utility>

namespace player
{
    const QualityLevelEntry* QualityLevelList::FindById(const core::Guid& id) const
    {
        for (const QualityLevelEntry& entry : entries)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }

    const QualityLevelEntry* QualityLevelList::FindByLabel(core::StringView label) const
    {
        for (const QualityLevelEntry& entry : entries)
            if (entry.label.View() == label)
                return &entry;
        return nullptr;
    }

    bool QualityLevelList::Choose(const core::Guid& id)
    {
        if (FindById(id) == nullptr)
            return false;
        current = id;
        if (onChosen)
            onChosen(id);
        return true;
    }

    core::Guid BuildQualityLevels(QualityLevelList& list, const project::ProjectSettings& settings,
                                  const QualityLevelLoader& load, const core::Guid& requested)
    {
        list.entries.Clear();
        for (const core::Guid& id : settings.qualityLevelIds)
        {
            QualityLevelEntry entry;
            if (!load || !load(id, entry))
            {
                core::Log(core::LogLevel::Warning, "Quality", "the quality level {} did not resolve; it is not offered", id);
                continue;
            }
            entry.id = id;
            list.entries.PushBack(std::move(entry));
        }
        core::Guid resolved = settings.ResolveQualityLevel(requested);
        // A resolved level that did not load is not offered: no level applies.
        list.current = list.FindById(resolved) != nullptr ? resolved : core::Guid();
        return list.current;
    }
} // namespace player
