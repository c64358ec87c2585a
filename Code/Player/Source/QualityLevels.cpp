#include "Player/QualityLevels.h"

#include "Core/Log.h"
#include "Project/ProjectSettings.h"
#include "Render/Components/RenderModule.h"
#include "Render/Components/RenderSettings.h"
#include "Resource/ResourceHandle.h"
#include "Resource/ResourceManager.h"

#include <utility>

namespace player
{
    namespace
    {
        // The settings of the level asset; false when it does not load as a quality level.
        bool LoadLevel(resource::ResourceManager* resources, const core::Guid& id, render::RenderQualitySettings& out)
        {
            if (resources == nullptr)
                return false;
            core::Ref<resource::ResourceHandle> handle = resources->Load(*core::TypeInfoOf<render::RenderQualityLevel>(), id);
            const auto* level = handle ? core::Cast<render::RenderQualityLevel>(handle->Instance()) : nullptr;
            if (level == nullptr)
                return false;
            out = level->settings;
            return true;
        }
    } // namespace

    core::Guid BuildQualityLevels(render::RenderQualityLevels& list, const project::ProjectSettings& settings,
                                  resource::ResourceManager* resources, const core::Guid& requested)
    {
        list.entries.Clear();
        for (const core::Guid& id : settings.qualityLevelIds)
        {
            render::RenderQualityLevelEntry entry;
            if (!LoadLevel(resources, id, entry.settings))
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
