#pragma once
// The creators of the post-processing passes: a player that wants them fills its render creator
// table with AddPostProcessCreators after the mesh rendering creators.

#include "Render/Core/RenderObjects.h"

namespace render
{
    // Fills the exposure, bloom and MSAA resolve slots (and those of the other post-processing
    // passes as they come).
    void AddPostProcessCreators(RenderCreators& creators);
} // namespace render
