#include "Render/Passes/PostProcessCreators.h"

#include "Render/Passes/BloomPass.h"
#include "Render/Passes/ExposurePass.h"
#include "Render/Passes/MsaaResolvePass.h"

namespace render
{
    void AddPostProcessCreators(RenderCreators& creators)
    {
        creators.passes[static_cast<u32>(RenderObjectSlot::AutoExposure)] = &CreatePassObject<post::ExposurePass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Bloom)] = &CreatePassObject<post::BloomPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::MsaaResolve)] = &CreatePassObject<post::MsaaResolvePass>;
    }
} // namespace render
