/*
 * Registers the post-processing passes with the renderer: AddPostProcessCreators stores one
 * creator function per render object slot in the table it is handed, and builds no pass itself.
 */
#include "Render/Passes/PostProcessCreators.h"

#include "Render/Frame/SsrPass.h"
#include "Render/Passes/AoPass.h"
#include "Render/Passes/BloomPass.h"
#include "Render/Passes/ExposurePass.h"
#include "Render/Passes/FxaaPass.h"
#include "Render/Passes/MsaaResolvePass.h"
#include "Render/Passes/SsgiPass.h"
#include "Render/Passes/TaaPass.h"

namespace render
{
    void AddPostProcessCreators(RenderCreators& creators)
    {
        // The slot's enum value is the table index, so an entry stored under another slot would
        // build the wrong pass there. Taking the address of CreatePassObject instantiates it for
        // the pass class, which is why the pass headers are included above.
        creators.passes[static_cast<u32>(RenderObjectSlot::AutoExposure)] = &CreatePassObject<post::ExposurePass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Bloom)] = &CreatePassObject<post::BloomPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::MsaaResolve)] = &CreatePassObject<post::MsaaResolvePass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Ao)] = &CreatePassObject<post::AoPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Ssr)] = &CreatePassObject<SsrPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Ssgi)] = &CreatePassObject<post::SsgiPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Taa)] = &CreatePassObject<post::TaaPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::Fxaa)] = &CreatePassObject<post::FxaaPass>;
        creators.passes[static_cast<u32>(RenderObjectSlot::DebugBlit)] = &CreatePassObject<post::DebugBlitPass>;
    }
} // namespace render
