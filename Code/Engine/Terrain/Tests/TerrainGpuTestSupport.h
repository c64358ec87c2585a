#pragma once
// The terrain GPU tests' helpers: a recording device over the null backend with a stub shader
// system, code-made heightfields, and the total of device calls.

#include "PassTestSupport.h"
#include "RenderTestSupport.h"
#include "Render/Frame/DeferredDestroyQueue.h"
#include "Rhi/Interfaces.h"
#include "TerrainData/Heightfield.h"
#include "TerrainData/SplatWeights.h"
#include "TerrainData/TerrainResource.h"

namespace terraintest
{
    class GpuFixture : public rendertest::PassFixture
    {
    protected:
        void SetUp() override
        {
            PassFixture::SetUp();
            queue.Init(device, 2);
        }
        void TearDown() override
        {
            queue.Flush();
            PassFixture::TearDown();
        }
        // Every device, queue and batch call so far.
        int Calls() const
        {
            int total = 0;
            for (const auto& entry : recorder.calls)
                total += entry.second;
            return total;
        }
        int Count(const char* name) const { return recorder.Count(name); }
        render::DeferredDestroyQueue queue;
    };

    // A flat heightfield of `size` samples over size - 1 metres, heights 0 to 10 m.
    inline core::Ref<terrain::Heightfield> FlatField(i32 size)
    {
        return core::MakeRef<terrain::Heightfield>(core::DefaultAllocator(), size, core::Float2(static_cast<f32>(size - 1), static_cast<f32>(size - 1)), 0.0f,
                                                   10.0f);
    }

    // Every sample in [x0, x1] x [z0, z1] a hole.
    inline void PunchHoles(terrain::Heightfield& field, i32 x0, i32 z0, i32 x1, i32 z1)
    {
        for (i32 z = z0; z <= z1; ++z)
            for (i32 x = x0; x <= x1; ++x)
                field.SetHole(x, z, true);
    }

    inline core::Ref<terrain::TerrainPaletteData> Palette(u32 size, u32 mips, u32 layers, bool orm)
    {
        core::Ref<terrain::TerrainPaletteData> data = core::MakeRef<terrain::TerrainPaletteData>(core::DefaultAllocator());
        data->size = size;
        data->mipCount = mips;
        data->layerCount = layers;
        usize bytes = static_cast<usize>(terrain::MipChainBytes(size, mips) * layers);
        data->albedo.Resize(bytes);
        data->normal.Resize(bytes);
        if (orm)
            data->orm.Resize(bytes);
        return data;
    }
} // namespace terraintest
