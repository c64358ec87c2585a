#pragma once
// The render quality levels a project offers: the render module's level list filled with the
// levels that load, and the resolution of the current one from the user's choice, the project's
// default and the list itself.

#include "Core/Math/Guid.h"

namespace project
{
    class ProjectSettings;
}

namespace render
{
    class RenderQualityLevels;
}

namespace resource
{
    class ResourceManager;
}

namespace player
{
    // Rebuilds the list from the project's levels that load as render quality levels through the
    // resource manager (not owned; none loads without one), a Warning on "Quality" for each that
    // does not, and resolves the current level for the requested one; returns it (nil: none).
    core::Guid BuildQualityLevels(render::RenderQualityLevels& list, const project::ProjectSettings& settings,
                                  resource::ResourceManager* resources, const core::Guid& requested);
} // namespace player
