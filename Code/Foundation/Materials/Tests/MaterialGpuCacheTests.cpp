/*
 * Drives MaterialGpuCache on a device that records its calls, counts them by name and can be told
 * to fail a coming one. Init makes the default textures and sampler, Resolve gives the bind group
 * layout of a material, and Prepare uploads the values of an instance and builds its bind group
 * when something has changed. Replaced groups wait for calls to Tick before they are destroyed.
 * The cache also listens to the instances it has prepared, which is how a changed one gets queued
 * and a deleted one is cleaned up. The device is declared before the cache in each test, so that
 * it is still there when the cache is destroyed.
 */
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialBuilder.h"
#include "Materials/MaterialGpuCache.h"
#include "Materials/MaterialInstance.h"

#include "RecordingDevice.h"

#include <gtest/gtest.h>

#include <cstring>

using materials::Material;
using materials::MaterialGpuCache;
using materials::MaterialInstance;

namespace
{
    // Reads the first four bytes in the byte order of the host, so the constants compared with it
    // below are written for little-endian. The vector must hold at least four bytes.
    u32 Word(const std::vector<u8>& bytes)
    {
        u32 word = 0;
        std::memcpy(&word, bytes.data(), 4);
        return word;
    }

    // Makes a material with property blocks and no flat properties. Block i takes the i-th name
    // and the flag 1 << i, so sizes {0, 16} give "A" with flag 1 and no bytes, and "B" with flag 2
    // and 16 bytes. There are four names, so at most four sizes may be passed.
    core::Ref<Material> WithBlocks(std::initializer_list<u32> sizes)
    {
        core::Ref<Material> m = core::MakeRef<Material>(core::DefaultAllocator());
        u32 i = 0;
        for (u32 size : sizes)
        {
            const char* names[] = {"A", "B", "C", "D"};
            m->SetPropertyBlock(names[i], 1u << i, 0xFFFFFFFFu, size, {}, {});
            ++i;
        }
        return m;
    }
} // namespace

TEST(MaterialGpuCache, InitUploadsTheDefaults)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);
    // The writes come in the order white, flat normal, black. On a little-endian host 0xFFFF8080
    // is the bytes 80 80 FF FF, so red and green are at the middle and blue is full: a normal that
    // points straight out of the surface. The black texel still has full alpha.
    ASSERT_EQ(rec.recorder.textureWrites.size(), 3u);
    EXPECT_EQ(Word(rec.recorder.textureWrites[0]), 0xFFFFFFFFu);
    EXPECT_EQ(Word(rec.recorder.textureWrites[1]), 0xFFFF8080u);
    EXPECT_EQ(Word(rec.recorder.textureWrites[2]), 0xFF000000u);
    EXPECT_EQ(rec.recorder.Count("Device::CreateTexture"), 3);
    EXPECT_EQ(rec.recorder.Count("Device::CreateTextureView"), 3);
    // Each of the three textures is uploaded with a batch of its own, and every batch is handed
    // back to the queue.
    EXPECT_EQ(rec.recorder.Count("Batch::submit"), 3);
    EXPECT_EQ(rec.recorder.Count("Queue::destroyTransferBatch"), 3);
    ASSERT_NE(cache.DefaultSampler(), nullptr);
    const rhi::SamplerDesc& sampler = cache.DefaultSampler()->desc;
    EXPECT_EQ(sampler.minFilter, rhi::FilterMode::Linear);
    EXPECT_EQ(sampler.mipmapFilter, rhi::FilterMode::Linear);
    EXPECT_EQ(sampler.addressModeU, rhi::AddressMode::Repeat);
    EXPECT_EQ(sampler.maxLod, 1000.0f);
    EXPECT_EQ(sampler.maxAnisotropy, 1);
    const rhi::TextureDesc& white = cache.WhiteView()->texture->desc;
    EXPECT_EQ(white.format, rhi::TextureFormat::RGBA8Unorm);
    EXPECT_EQ(white.usage, 6u);
    EXPECT_EQ(white.width, 1u);
    EXPECT_EQ(cache.RetireTicks(), 3u);
    // Called by hand so that the destroy counts can be read while the recorder and the cache are
    // both in scope. It also clears the device pointer.
    cache.DestroyAll();
    EXPECT_EQ(rec.recorder.Count("Device::DestroyTexture"), 3);
    EXPECT_EQ(rec.recorder.Count("Device::DestroySampler"), 1);
    EXPECT_EQ(cache.Device(), nullptr);
}

TEST(MaterialGpuCache, InitFailures)
{
    {
        materialstest::RecordingDevice rec;
        rec.recorder.noQueue = true;
        MaterialGpuCache cache;
        EXPECT_EQ(cache.Init(rec.device), 1);
    }
    {
        materialstest::RecordingDevice rec;
        // Pushed results are used up one for each call, in order, so the first texture succeeds
        // and the second fails. What was made before the failure stays in place: the white view
        // exists, the flat normal does not, and the cache has to be destructible in that
        // half-built state.
        rec.recorder.Push("Device::CreateTexture", core::ErrorCode::Ok);
        rec.recorder.Push("Device::CreateTexture", core::ErrorCode::OutOfMemory);
        MaterialGpuCache cache;
        EXPECT_EQ(cache.Init(rec.device), 1);
        EXPECT_NE(cache.WhiteView(), nullptr);
        EXPECT_EQ(cache.FlatNormalView(), nullptr);
    }
    {
        // Without a transfer batch the upload is skipped, not failed.
        materialstest::RecordingDevice rec;
        // One entry for each default texture. The call reports Ok but yields no batch, so looking
        // at the error code alone would not be enough.
        for (int i = 0; i < 3; ++i)
            rec.recorder.Push("Queue::createTransferBatch", core::ErrorCode::Ok, true);
        MaterialGpuCache cache;
        EXPECT_EQ(cache.Init(rec.device), 0);
        EXPECT_TRUE(rec.recorder.textureWrites.empty());
    }
}

TEST(MaterialGpuCache, LayoutEntriesInOrder)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);

    core::Ref<Material> m = core::MakeRef<Material>(core::DefaultAllocator());
    // The fields are name, type code, binding, offset and size. As the expected table shows, code
    // 9 becomes a 2D texture, 10 a cube texture, 11 a sampler and 0 a value in the flat uniform
    // buffer.
    m->AddProperty({"Tex", 9, 0, 0, 0});
    m->AddProperty({"Speed", 0, 1, 0, 4});
    m->AddProperty({"Main", 11, 2, 0, 0});
    m->AddProperty({"Sky", 10, 3, 0, 0});
    // A block without bytes gets no entry and uses up no number, so "Big" is found at binding 1
    // and "Small" at 2, right after the flat buffer at 0.
    m->SetPropertyBlock("Zero", 1, 0xFFFFFFFFu, 0, {}, {});
    m->SetPropertyBlock("Big", 2, 0xFFFFFFFFu, 32, {}, {});
    m->SetPropertyBlock("Small", 4, 0xFFFFFFFFu, 16, {}, {});
    rhi::BindGroupLayout* layout = cache.Resolve(*m);
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(rec.recorder.layouts.size(), 1u);
    const std::vector<rhi::BindGroupLayoutEntry>& entries = rec.recorder.layouts[0];
    struct Expect
    {
        rhi::BindingType type;
        u32 binding, visibility;
        rhi::TextureViewDimension dimension;
    };
    using B = rhi::BindingType;
    using D = rhi::TextureViewDimension;
    // Buffers come first, then textures and samplers in the order they were added. Each kind
    // counts its own bindings from 0, which is why "Sky" is expected at 1 although its property
    // says 3. View1D in the rows for buffers and samplers only fills the field; the loop compares
    // the dimension for textures alone.
    const Expect expected[] = {{B::UniformBuffer, 0, 3, D::View1D},  {B::UniformBuffer, 1, 1, D::View1D},
                               {B::UniformBuffer, 2, 1, D::View1D},  {B::SampledTexture, 0, 2, D::View2D},
                               {B::Sampler, 0, 2, D::View1D},        {B::SampledTexture, 1, 2, D::ViewCube}};
    ASSERT_EQ(entries.size(), 6u);
    for (usize i = 0; i < 6; ++i)
    {
        EXPECT_EQ(entries[i].type, expected[i].type) << i;
        EXPECT_EQ(entries[i].binding, expected[i].binding) << i;
        EXPECT_EQ(entries[i].visibility, expected[i].visibility) << i;
        if (expected[i].type == B::SampledTexture)
        {
            EXPECT_EQ(entries[i].viewDimension, expected[i].dimension) << i;
        }
    }
    // Shared by layout hash.
    core::Ref<Material> clone = m->Clone(core::DefaultAllocator());
    // The clone is a different object with the same layout, so it must get the same pointer, and
    // the creation count stays at 1.
    EXPECT_EQ(cache.Resolve(*clone), layout);
    EXPECT_EQ(rec.recorder.Count("Device::CreateBindGroupLayout"), 1);

    // A single Float: one entry.
    core::Ref<Material> one = materials::MaterialBuilder("one").AddFloat("F", 1.0f).Finish();
    ASSERT_NE(cache.Resolve(*one), nullptr);
    ASSERT_EQ(rec.recorder.layouts.back().size(), 1u);
    EXPECT_EQ(rec.recorder.layouts.back()[0].type, rhi::BindingType::UniformBuffer);
    EXPECT_EQ(rec.recorder.layouts.back()[0].visibility, 3u);

    // Nothing to bind: no layout, nothing cached, no bind group.
    core::Ref<Material> empty = core::MakeRef<Material>(core::DefaultAllocator());
    EXPECT_EQ(cache.Resolve(*empty), nullptr);
    MaterialInstance instance(empty.Get());
    EXPECT_EQ(cache.Prepare(instance, nullptr), nullptr);

    // A failed creation is not cached: the next call tries again.
    core::Ref<Material> two = materials::MaterialBuilder("two").AddFloat("F", 1.0f).AddTexture("T", nullptr).Finish();
    // "two" has a float and a texture, a layout not asked for before, so the first Resolve has to
    // reach the device and meet this failure.
    rec.recorder.Push("Device::CreateBindGroupLayout", core::ErrorCode::OutOfMemory);
    EXPECT_EQ(cache.Resolve(*two), nullptr);
    EXPECT_NE(cache.Resolve(*two), nullptr);
}

TEST(MaterialGpuCache, PrepareUploadsAndBindsDefaults)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);
    // Three textures are left without a view so that the name alone picks the default: "NormalMap"
    // and "normals" get the flat normal and "Albedo" gets white. The bind group then has five
    // entries: the 16-byte buffer, three textures and the sampler.
    core::Ref<Material> m = materials::MaterialBuilder("m")
                                .AddColor("Tint", core::Color(0.5f, 0.5f, 0.5f, 0.5f))
                                .AddTexture("NormalMap", nullptr)
                                .AddTexture("Albedo", nullptr)
                                .AddTexture("normals", nullptr)
                                .AddSampler("Main", nullptr)
                                .Finish();
    MaterialInstance instance(m.Get());
    rhi::BindGroup* group = cache.Prepare(instance, nullptr);
    ASSERT_NE(group, nullptr);
    // Prepare registers the cache as listener and clears both change flags. Later setters on the
    // instance raise them again.
    EXPECT_EQ(instance.Listener(), &cache);
    EXPECT_FALSE(instance.ValuesChanged());
    EXPECT_FALSE(instance.BindingsChanged());
    EXPECT_EQ(cache.BindGroup(instance), group);
    ASSERT_EQ(rec.recorder.bindGroups.size(), 1u);
    const std::vector<rhi::BindGroupEntry>& entries = rec.recorder.bindGroups[0];
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].size, 16u);
    EXPECT_EQ(entries[1].textureView, cache.FlatNormalView());
    EXPECT_EQ(entries[2].textureView, cache.WhiteView());
    EXPECT_EQ(entries[3].textureView, cache.FlatNormalView());
    for (const rhi::BindGroupEntry& entry : entries)
        EXPECT_NE(entry.textureView, cache.BlackView());
    EXPECT_NE(entries[4].sampler, nullptr);

    // The flat buffer holds the converted colour.
    rhi::Buffer* uniform = cache.UniformBuffer(instance);
    ASSERT_NE(uniform, nullptr);
    EXPECT_EQ(uniform->desc.usage, 16u);
    EXPECT_EQ(uniform->desc.memory, rhi::MemoryUsage::CpuToGpu);
    f32 converted[4];
    std::memcpy(converted, uniform->Map(), 16);
    // 0.5 in sRGB is ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.2140, in linear. Alpha is not a colour
    // channel and stays 0.5.
    EXPECT_NEAR(converted[0], 0.2140f, 1e-4f);
    EXPECT_EQ(converted[3], 0.5f);

    // A bound view replaces the default; an unchanged instance prepares without building.
    auto* view = cache.BlackView();
    instance.SetTexture("Albedo", view);
    // Taken after the texture is set and before the two calls to Prepare. The first builds one
    // group and the second returns that same group, so the count grows by exactly one.
    int groups = rec.recorder.Count("Device::CreateBindGroup");
    EXPECT_NE(cache.Prepare(instance, nullptr), nullptr);
    EXPECT_EQ(rec.recorder.bindGroups.back()[2].textureView, view);
    EXPECT_EQ(cache.Prepare(instance, nullptr), cache.BindGroup(instance));
    EXPECT_EQ(rec.recorder.Count("Device::CreateBindGroup"), groups + 1);

    // A failed build leaves the flag set for the next try.
    instance.SetTexture("Albedo", nullptr);
    // Setting the texture to null asks for the default again and so needs a new group; this makes
    // that build fail. If the flag were cleared anyway, the next Prepare would see nothing to do
    // and the slot would never be updated.
    rec.recorder.Push("Device::CreateBindGroup", core::ErrorCode::OutOfMemory);
    EXPECT_EQ(cache.Prepare(instance, nullptr), nullptr);
    EXPECT_TRUE(instance.BindingsChanged());
    EXPECT_NE(cache.Prepare(instance, nullptr), nullptr);
}

// An effect's colours reach its block buffer converted as the flat ones do: sRGB to linear, and
// an HDR colour as its linear colour times its intensity.
TEST(MaterialGpuCache, BlockBuffersHoldConvertedColours)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);
    core::Ref<Material> m = core::MakeRef<Material>(core::DefaultAllocator());
    const materials::MaterialProperty props[] = {{"Tint", 12, 0, 0, 16}, {"Glow", 13, 1, 16, 16}};
    // The first four floats are "Tint" at offset 0, the other four "Glow" at offset 16, with its
    // intensity 4 in the last place. White is 1.0 in sRGB and in linear, so Glow uploads as 1.0 *
    // 4 = 4.0 in its colour channels, and the fourth becomes 1.0 because the intensity has been
    // multiplied in.
    const f32 values[8] = {0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 4.0f};
    m->SetPropertyBlock("Wind", 256, materials::PropertyBlock::kNoGate, 32, props,
                        core::Span<const u8>(reinterpret_cast<const u8*>(values), sizeof(values)));
    MaterialInstance instance(m.Get());
    ASSERT_NE(cache.Prepare(instance, nullptr), nullptr);
    ASSERT_EQ(rec.recorder.bindGroups.size(), 1u);
    // The material has no flat properties, so there is no flat buffer and the block's buffer is
    // the only entry.
    ASSERT_EQ(rec.recorder.bindGroups[0].size(), 1u);
    rhi::Buffer* block = rec.recorder.bindGroups[0][0].buffer;
    ASSERT_NE(block, nullptr);
    f32 uploaded[8];
    std::memcpy(uploaded, block->Map(), sizeof(uploaded));
    EXPECT_NEAR(uploaded[0], 0.2140f, 1e-4f);
    EXPECT_EQ(uploaded[3], 0.5f);
    EXPECT_FLOAT_EQ(uploaded[4], 4.0f);
    EXPECT_EQ(uploaded[7], 1.0f);
    // The material keeps its sRGB values.
    EXPECT_EQ(m->PropertyBlockAt(0).values[0], reinterpret_cast<const u8*>(values)[0]);
}

// A binding of the material itself (a texture that finished loading after the material was made)
// reaches every instance built before it, at its next Prepare.
TEST(MaterialGpuCache, AMaterialBindingChangedLaterRebuildsItsInstances)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);
    core::Ref<Material> m = materials::MaterialBuilder("m").AddTexture("Albedo", nullptr).AddSampler("Main", nullptr).Finish();
    MaterialInstance first(m.Get());
    MaterialInstance second(m.Get());
    ASSERT_NE(cache.Prepare(first, nullptr), nullptr);
    ASSERT_NE(cache.Prepare(second, nullptr), nullptr);
    EXPECT_EQ(rec.recorder.bindGroups.back()[0].textureView, cache.WhiteView());
    int groups = rec.recorder.Count("Device::CreateBindGroup");

    // Set on the material, not on the instances, whose own flags were cleared by the Prepare calls
    // above. Each instance must still notice, and notice by itself: preparing the first must not
    // use up the change for the second. That gives one new group each, two in all.
    m->SetTexture("Albedo", cache.BlackView());
    for (MaterialInstance* instance : {&first, &second})
    {
        ASSERT_NE(cache.Prepare(*instance, nullptr), nullptr);
        EXPECT_EQ(rec.recorder.bindGroups.back()[0].textureView, cache.BlackView());
    }
    EXPECT_EQ(rec.recorder.Count("Device::CreateBindGroup"), groups + 2);
    // Nothing changed since: no further builds.
    EXPECT_NE(cache.Prepare(first, nullptr), nullptr);
    EXPECT_EQ(rec.recorder.Count("Device::CreateBindGroup"), groups + 2);
}

TEST(MaterialGpuCache, SamplerKeys)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);
    // Each call makes a separate material with equal settings, so a shared sampler below can only
    // come from equal keys and not from a shared material.
    auto clamped = [] {
        core::Ref<Material> m = materials::MaterialBuilder("c").AddSampler("S", nullptr).Finish();
        m->SetSamplerAddress(2, 2);
        return m;
    };
    core::Ref<Material> a = clamped();
    core::Ref<Material> b = clamped();
    MaterialInstance ia(a.Get());
    MaterialInstance ib(b.Get());
    ASSERT_NE(cache.Prepare(ia, nullptr), nullptr);
    ASSERT_NE(cache.Prepare(ib, nullptr), nullptr);
    rhi::Sampler* first = rec.recorder.bindGroups[0][0].sampler;
    EXPECT_EQ(rec.recorder.bindGroups[1][0].sampler, first);
    EXPECT_EQ(first->desc.addressModeU, rhi::AddressMode::ClampToEdge);
    EXPECT_EQ(first->desc.addressModeV, rhi::AddressMode::ClampToEdge);
    // A material sets addresses for U and V only, so W keeps repeating.
    EXPECT_EQ(first->desc.addressModeW, rhi::AddressMode::Repeat);
    EXPECT_EQ(first->desc.magFilter, rhi::FilterMode::Linear);
    // The arguments are address U, address V, then the min, mag and mip filters. Asking directly
    // with the codes of the material finds the sampler made by Prepare.
    EXPECT_EQ(cache.GetSampler(2, 2, 1, 1, 1), first);
    EXPECT_NE(cache.GetSampler(2, 2, 0, 1, 1), first);
    // Codes past the table repeat; a failed creation gives the default sampler, uncached.
    EXPECT_EQ(cache.GetSampler(9, 0, 1, 1, 1)->desc.addressModeU, rhi::AddressMode::Repeat);
    // The codes 1, 1 have not been used up to here. With a cached key the device would not be
    // asked and the pushed failure would wait for some later call.
    rec.recorder.Push("Device::CreateSampler", core::ErrorCode::OutOfMemory);
    EXPECT_EQ(cache.GetSampler(1, 1, 1, 1, 1), cache.DefaultSampler());
    EXPECT_NE(cache.GetSampler(1, 1, 1, 1, 1), cache.DefaultSampler());
    // Address codes past the table (a material's come from its document) stand for repeat and
    // filter codes above 0 for linear: they share those samplers' keys, not the keys their bits
    // happen to spell (17 in U would otherwise read as 1 in U and 1 in V).
    rhi::Sampler* mirrored = cache.GetSampler(1, 1, 1, 1, 1);
    rhi::Sampler* outside = cache.GetSampler(17, 0, 1, 1, 1);
    EXPECT_NE(outside, mirrored);
    EXPECT_EQ(outside->desc.addressModeV, rhi::AddressMode::Repeat);
    EXPECT_EQ(outside, cache.GetSampler(0, 0, 1, 1, 1));
    rhi::Sampler* nearestMin = cache.GetSampler(0, 0, 0, 1, 1);
    // The same spill as with 17, now between filters: 16 in min with 0 in mag would spell 0 in min
    // with 1 in mag, which is exactly the key of nearestMin. Read as linear instead, it has to
    // give another sampler.
    rhi::Sampler* linearMin = cache.GetSampler(0, 0, 16, 0, 1);
    EXPECT_NE(linearMin, nearestMin);
    EXPECT_EQ(linearMin->desc.minFilter, rhi::FilterMode::Linear);
    EXPECT_EQ(linearMin->desc.magFilter, rhi::FilterMode::Nearest);

    // Every setting a material can spell has a key of its own: each of the 4 x 4 address pairs
    // with each of the 8 filter choices is its own sampler, made with exactly those settings.
    MaterialGpuCache all;
    ASSERT_EQ(all.Init(rec.device), 0);
    core::HashMap<u64, u32> seen;
    // 4 x 4 address pairs times 8 filter choices are 128 codes.
    for (u32 code = 0; code < 128; ++code)
    {
        // Unpacks two bits each for U and V and one bit for each filter. Code 37, binary 0100101,
        // gives u = 1, v = 1, minF = 0, magF = 1, mipF = 0.
        const u32 u = code & 3, v = (code >> 2) & 3, minF = (code >> 4) & 1, magF = (code >> 5) & 1, mipF = (code >> 6) & 1;
        rhi::Sampler* sampler = all.GetSampler(u, v, minF, magF, mipF);
        ASSERT_NE(sampler, nullptr);
        // Keyed by the sampler's address, so a hit means that two different settings were given
        // the same object.
        EXPECT_EQ(seen.Find(reinterpret_cast<u64>(sampler)), nullptr) << code;
        seen.InsertOrAssign(reinterpret_cast<u64>(sampler), code);
        // The cast works because the address codes 0 to 3 are the values of the enum itself, 0
        // being Repeat and 2 ClampToEdge.
        EXPECT_EQ(sampler->desc.addressModeU, static_cast<rhi::AddressMode>(u)) << code;
        EXPECT_EQ(sampler->desc.addressModeV, static_cast<rhi::AddressMode>(v)) << code;
        EXPECT_EQ(sampler->desc.minFilter, minF ? rhi::FilterMode::Linear : rhi::FilterMode::Nearest) << code;
        EXPECT_EQ(sampler->desc.magFilter, magF ? rhi::FilterMode::Linear : rhi::FilterMode::Nearest) << code;
        EXPECT_EQ(sampler->desc.mipmapFilter, mipF ? rhi::FilterMode::Linear : rhi::FilterMode::Nearest) << code;
    }
}

TEST(MaterialGpuCache, ReplacedBindGroupsRetireAfterTheirTicks)
{
    struct Case
    {
        u32 framesInFlight;
        u32 ticks;
    };
    // The expected ticks are one more than the frames in flight, with at least two frames assumed:
    // 4 gives 5, while 2, 1 and 0 all give 3.
    for (Case c : {Case{2, 3}, Case{1, 3}, Case{0, 3}, Case{4, 5}})
    {
        SCOPED_TRACE(c.framesInFlight);
        materialstest::RecordingDevice rec;
        MaterialGpuCache cache;
        ASSERT_EQ(cache.Init(rec.device, c.framesInFlight), 0);
        EXPECT_EQ(cache.RetireTicks(), c.ticks);
        core::Ref<Material> m = materials::MaterialBuilder("m").AddTexture("T", nullptr).Finish();
        MaterialInstance instance(m.Get());
        ASSERT_NE(cache.Prepare(instance, nullptr), nullptr);
        // Three changes in one frame: three old groups wait.
        for (int i = 0; i < 3; ++i)
        {
            // Forces a rebuild although no binding is different. The first Prepare made one group,
            // and each of the three rounds replaces the current one, so three old groups are
            // waiting and the fourth is in use.
            instance.MarkBindingsChanged();
            ASSERT_NE(cache.Prepare(instance, nullptr), nullptr);
        }
        EXPECT_EQ(cache.RetiredCount(), 3u);
        // Runs one tick fewer than the limit, two for a limit of 3, and nothing may be destroyed
        // yet because a frame in flight could still use the groups.
        for (u32 tick = 1; tick < c.ticks; ++tick)
        {
            cache.Tick();
            EXPECT_EQ(cache.RetiredCount(), 3u) << tick;
        }
        EXPECT_EQ(rec.recorder.Count("Device::DestroyBindGroup"), 0);
        // One more change, then the tick that ends the first three.
        instance.MarkBindingsChanged();
        // Retires a fourth group just before the deciding tick, to show that each group counts
        // from its own retirement. It sees one tick here and ticks - 1 in the loop below, and is
        // gone only after that.
        ASSERT_NE(cache.Prepare(instance, nullptr), nullptr);
        cache.Tick();
        EXPECT_EQ(rec.recorder.Count("Device::DestroyBindGroup"), 3);
        EXPECT_EQ(cache.RetiredCount(), 1u);
        for (u32 tick = 1; tick < c.ticks; ++tick)
            cache.Tick();
        EXPECT_EQ(cache.RetiredCount(), 0u);
    }
}

TEST(MaterialGpuCache, QueueFlushAndDestruction)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);
    core::Ref<Material> m = materials::MaterialBuilder("m").AddFloat("F", 1.0f).AddTexture("T", nullptr).Finish();
    // On the heap so that the test can destroy the instance halfway, while the cache still lives.
    auto* instance = new MaterialInstance(m.Get());
    ASSERT_NE(cache.Prepare(*instance, nullptr), nullptr);

    // Queued twice on purpose: the flush below counts one instance, so the second call must not
    // add another entry.
    cache.QueueInstance(instance);
    cache.QueueInstance(instance);
    EXPECT_TRUE(instance->Queued());
    instance->SetFloat("F", 2.0f); // queued: no second notice
    EXPECT_EQ(cache.FlushQueued(), 1u);
    EXPECT_FALSE(instance->Queued());
    EXPECT_FALSE(instance->ValuesChanged());
    f32 value = 0;
    // The flush uploaded the value that was set after queuing, so the values are read at the flush
    // and not when the instance is queued.
    std::memcpy(&value, cache.UniformBuffer(*instance)->Map(), 4);
    EXPECT_EQ(value, 2.0f);

    // A change notifies the cache, which queues the instance.
    instance->SetFloat("F", 3.0f);
    EXPECT_TRUE(instance->Queued());
    // Destroyed while queued: the entry is dropped and its objects destroyed at once.
    int buffers = rec.recorder.Count("Device::DestroyBuffer");
    // The destructor has to reach the cache through the listener. Otherwise the queue would keep a
    // pointer to freed memory.
    delete instance;
    // A single bind group for the whole life of the instance: changing a value rewrites the buffer
    // and leaves the group alone.
    EXPECT_EQ(rec.recorder.Count("Device::DestroyBindGroup"), 1);
    EXPECT_EQ(rec.recorder.Count("Device::DestroyBuffer"), buffers + 1);
    EXPECT_EQ(cache.FlushQueued(), 1u);
}

TEST(MaterialGpuCache, ReleaseHandsTheBuffersOver)
{
    materialstest::RecordingDevice rec;
    MaterialGpuCache cache;
    ASSERT_EQ(cache.Init(rec.device), 0);
    // Only the 16-byte block gets a buffer, so one entry and one released buffer are expected.
    core::Ref<Material> m = WithBlocks({0, 16});
    MaterialInstance instance(m.Get());
    rhi::BindGroup* group = cache.Prepare(instance, nullptr);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(rec.recorder.bindGroups.back().size(), 1u);
    EXPECT_EQ(rec.recorder.bindGroups.back()[0].size, 16u);
    core::Array<rhi::Buffer*> buffers;
    // Hands over the block buffers but not the bind group, which has its own call. Each object is
    // given out once: a second ReleaseBindGroup returns null, and there is no flat uniform buffer
    // to release because this material has only blocks.
    cache.Release(instance, buffers);
    ASSERT_EQ(buffers.Size(), 1u);
    EXPECT_EQ(cache.ReleaseBindGroup(instance), group);
    EXPECT_EQ(cache.ReleaseBindGroup(instance), nullptr);
    EXPECT_EQ(cache.ReleaseUniformBuffer(instance), nullptr);
    // After the release the caller owns these objects and must destroy them; the cache no longer
    // does.
    rec.device->DestroyBuffer(&buffers[0]);
    rec.device->DestroyBindGroup(&group);
}

TEST(MaterialGpuCache, InstancesOutlivingTheCacheStopListening)
{
    materialstest::RecordingDevice rec;
    core::Ref<Material> m = materials::MaterialBuilder("m").AddFloat("F", 1.0f).Finish();
    MaterialInstance instance(m.Get());
    {
        // The inner scope ends the cache before the instance, the reverse of the other tests.
        MaterialGpuCache cache;
        ASSERT_EQ(cache.Init(rec.device), 0);
        ASSERT_NE(cache.Prepare(instance, nullptr), nullptr);
    }
    EXPECT_EQ(instance.Listener(), nullptr);
    // A change notifies the listener, so with a stale pointer this call would reach into the
    // destroyed cache. The listener was reset, and the value just changes.
    instance.SetFloat("F", 2.0f);
}
