/*
 * Checks that a MaterialInstance keeps its own copy of a material's values while the shared
 * material stays as it is. Setters write into that copy, raise a values or a bindings flag and
 * tell a listener; reads of bindings without an override go on to the material. Several tests
 * build the same small material, clear the two flags a new instance starts with, make a change and
 * then look at the bytes, the flags and the listener's lists. Positions and byte offsets appear as
 * plain numbers, so they depend on the order in which properties are added.
 */
#include "Core/Math/Color.h"
#include "Materials/Material.h"
#include "Materials/MaterialBuilder.h"
#include "Materials/MaterialInstance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using materials::Material;
using materials::MaterialInstance;

namespace
{
    // Counts notifications; stands in for the GPU cache.
    struct CountingListener final : materials::MaterialInstanceListener
    {
        void QueueInstance(MaterialInstance* instance) override { queued.push_back(instance); }
        void OnInstanceDestroyed(MaterialInstance* instance) override { destroyed.push_back(instance); }
        // Pointers are kept in call order with repeats, so the size of a list is the number of
        // calls.
        std::vector<MaterialInstance*> queued;
        std::vector<MaterialInstance*> destroyed;
    };

    // memcpy reads the float without needing an aligned address. There is no bounds check: offset
    // + 4 must not pass the end of the span.
    f32 FloatAt(core::Span<const u8> bytes, u32 offset)
    {
        f32 value = 0;
        std::memcpy(&value, bytes.Data() + offset, 4);
        return value;
    }

    // The tests rely on this order: Rough is property 0 at byte 0, Tint 1, AlbedoMap 2 and Main 3,
    // and Wind is block 0. A property inserted earlier would shift the numbers passed to
    // IsOverridden, Texture and Sampler.
    core::Ref<Material> Sample()
    {
        core::Ref<Material> m = materials::MaterialBuilder("m")
                                    .AddFloat("Rough", 0.5f)
                                    .AddColor("Tint", core::Color(1, 1, 1, 1))
                                    .AddTexture("AlbedoMap", nullptr)
                                    .AddSampler("Main", nullptr)
                                    .Finish();
        const materials::MaterialProperty block[] = {{"Strength", 0, 0, 0, 4}};
        const f32 values[4] = {0.5f, 0, 0, 0};
        m->SetPropertyBlock("Wind", 256, 0, 16, block,
                            core::Span<const u8>(reinterpret_cast<const u8*>(values), sizeof(values)));
        return m;
    }
} // namespace

TEST(MaterialInstance, CopiesTheMaterialValues)
{
    core::Ref<Material> m = core::MakeRef<Material>(core::DefaultAllocator());
    m->AddProperty({"A", 3, 0, 16, 16});
    m->AddProperty({"B", 3, 1, 0, 16});
    m->SetData(core::Span<const u8>());
    // 16 bytes of material data in a 32-byte block: the copy is 32 bytes, the rest zero.
    core::Ref<Material> small = core::MakeRef<Material>(core::DefaultAllocator());
    small->AddProperty({"B", 3, 0, 0, 16});
    small->SetData(core::Span<const u8>());
    small->SetFloat4("B", 1, 2, 3, 4);
    // Added after SetData on purpose: the declared size grows to 16 + 16 = 32 while the data stays
    // at the 16 bytes of B. Added before it, the two sizes could not differ here.
    small->AddProperty({"A", 3, 1, 16, 16});
    ASSERT_EQ(small->UniformSize(), 32u);
    ASSERT_EQ(small->Data().Size(), 16u);
    MaterialInstance instance(small.Get());
    ASSERT_EQ(instance.Values().Size(), 32u);
    // Byte 12 is the fourth component of B. Byte 16 is the first byte of A, for which the material
    // holds no data yet.
    EXPECT_EQ(FloatAt(instance.Values(), 12), 4.0f);
    EXPECT_EQ(FloatAt(instance.Values(), 16), 0.0f);
    EXPECT_TRUE(instance.ValuesChanged());
    EXPECT_TRUE(instance.BindingsChanged());

    MaterialInstance none(nullptr);
    EXPECT_TRUE(none.Values().IsEmpty());
    EXPECT_TRUE(none.ValuesChanged());
    EXPECT_TRUE(none.BindingsChanged());
    // Nothing is checked after this call; the test passes if a setter without a material simply
    // returns.
    none.SetFloat("A", 1.0f);
}

TEST(MaterialInstance, OneNotificationPerChangeEpisode)
{
    core::Ref<Material> m = Sample();
    // Declared before the instance and so destroyed after it, because the instance still calls the
    // listener while it is being destroyed.
    CountingListener listener;
    MaterialInstance instance(m.Get());
    instance.SetListener(&listener);
    // A flag that is already up keeps the listener quiet, so without these two calls the first
    // SetFloat would queue nothing.
    instance.ClearValuesChanged();
    instance.ClearBindingsChanged();

    instance.SetFloat("Rough", 0.1f);
    instance.SetFloat("Rough", 0.2f);
    instance.SetFloat("Wind.Strength", 0.9f);
    // The first write raises the values flag and queues the instance; the second finds it up. The
    // block write shares that flag, so three writes give one entry.
    EXPECT_EQ(listener.queued.size(), 1u);
    instance.ClearValuesChanged();
    instance.SetFloat("Rough", 0.3f);
    EXPECT_EQ(listener.queued.size(), 2u);

    // Bindings have their own episode.
    auto* view = reinterpret_cast<rhi::TextureView*>(0x10);
    // The values flag is still up from the 0.3f write, so the third entry can only come from the
    // bindings flag. The repeated call adds none.
    instance.SetTexture("AlbedoMap", view);
    instance.SetTexture("AlbedoMap", view);
    EXPECT_EQ(listener.queued.size(), 3u);

    // Queued: flags rise, nobody is called.
    instance.ClearValuesChanged();
    instance.ClearBindingsChanged();
    instance.SetQueued(true);
    instance.SetFloat("Rough", 0.4f);
    instance.SetSampler("Main", reinterpret_cast<rhi::Sampler*>(0x20));
    EXPECT_EQ(listener.queued.size(), 3u);
    EXPECT_TRUE(instance.ValuesChanged());
    EXPECT_TRUE(instance.BindingsChanged());

    // A request that does not fit sends nothing.
    instance.SetQueued(false);
    instance.ClearValuesChanged();
    // Rough has 4 bytes and a Float4 needs 16, so the write is refused whole: byte 0 keeps 0.4f
    // instead of taking the 1.
    instance.SetFloat4("Rough", 1, 2, 3, 4);
    instance.SetFloat("Nope", 1);
    EXPECT_FALSE(instance.ValuesChanged());
    EXPECT_EQ(listener.queued.size(), 3u);
    EXPECT_EQ(FloatAt(instance.Values(), 0), 0.4f);
    // The shared material is untouched.
    EXPECT_EQ(FloatAt(m->Data(), 0), 0.5f);
}

TEST(MaterialInstance, DestructionTellsTheListener)
{
    core::Ref<Material> m = Sample();
    CountingListener listener;
    MaterialInstance* seen = nullptr;
    {
        MaterialInstance instance(m.Get());
        instance.SetListener(&listener);
        seen = &instance;
        // One reference is held by m and one by the instance, which gives its own back when the
        // scope ends.
        EXPECT_EQ(m->RefCount(), 2);
    }
    ASSERT_EQ(listener.destroyed.size(), 1u);
    // The object is gone by now; only its address is compared.
    EXPECT_EQ(listener.destroyed[0], seen);
    EXPECT_EQ(m->RefCount(), 1);
}

TEST(MaterialInstance, ResetProperty)
{
    core::Ref<Material> m = Sample();
    auto* materialView = reinterpret_cast<rhi::TextureView*>(0x10);
    auto* instanceView = reinterpret_cast<rhi::TextureView*>(0x20);
    m->SetTexture("AlbedoMap", materialView);
    MaterialInstance instance(m.Get());
    instance.ClearValuesChanged();
    instance.ClearBindingsChanged();

    instance.SetFloat("Rough", 0.9f);
    instance.SetFloat("Wind.Strength", 0.1f);
    instance.SetTexture("AlbedoMap", instanceView);
    EXPECT_TRUE(instance.IsOverridden(0));
    EXPECT_EQ(instance.Texture(2), instanceView);

    // Cleared so that the flag seen after the reset was raised by the reset and not by the writes
    // above.
    instance.ClearValuesChanged();
    instance.ResetProperty("Rough");
    EXPECT_EQ(FloatAt(instance.Values(), 0), 0.5f);
    EXPECT_FALSE(instance.IsOverridden(0));
    EXPECT_TRUE(instance.ValuesChanged());
    instance.ResetProperty("Wind.Strength");
    EXPECT_EQ(FloatAt(instance.BlockValues(0), 0), 0.5f);
    // Dropping a texture override rebuilds the bind group, or the draw keeps the old view.
    instance.ClearBindingsChanged();
    instance.ResetProperty("AlbedoMap");
    EXPECT_EQ(instance.Texture(2), materialView);
    EXPECT_TRUE(instance.BindingsChanged());

    // A sampler never overridden still marks the bindings changed.
    instance.ClearBindingsChanged();
    instance.ResetProperty("Main");
    EXPECT_TRUE(instance.BindingsChanged());

    // A block property past the block's start takes back the material's bytes at its own offset.
    core::Ref<Material> gusty = core::MakeRef<Material>(core::DefaultAllocator());
    // Speed lies at byte 8, which is gustValues[2] = 3.0f. A reset that copied from the start of
    // the block would give 0.25f instead.
    const materials::MaterialProperty gust[] = {{"Strength", 0, 0, 0, 4}, {"Speed", 0, 1, 8, 4}};
    const f32 gustValues[4] = {0.25f, 0, 3.0f, 0};
    gusty->SetPropertyBlock("Gust", 256, 0, 16, gust,
                            core::Span<const u8>(reinterpret_cast<const u8*>(gustValues), sizeof(gustValues)));
    MaterialInstance gustInstance(gusty.Get());
    gustInstance.SetFloat("Gust.Speed", 7.0f);
    gustInstance.ResetProperty("Gust.Speed");
    EXPECT_EQ(FloatAt(gustInstance.BlockValues(0), 8), 3.0f);
    EXPECT_EQ(FloatAt(gustInstance.BlockValues(0), 0), 0.25f);
}

TEST(MaterialInstance, ReadsFallThroughToTheMaterial)
{
    core::Ref<Material> m = Sample();
    MaterialInstance instance(m.Get());
    auto* view = reinterpret_cast<rhi::TextureView*>(0x10);
    auto* sampler = reinterpret_cast<rhi::Sampler*>(0x30);
    // Bindings made on the material after the instance was made are read through.
    m->SetTexture("AlbedoMap", view);
    m->SetSampler("Main", sampler);
    EXPECT_EQ(instance.Texture(2), view);
    EXPECT_EQ(instance.Sampler(3), sampler);
    // The material has positions 0 to 3, so 7 is past the end and gives null.
    EXPECT_EQ(instance.Texture(7), nullptr);
    // A block added to the material later is read from the material.
    m->SetPropertyBlock("Late", 512, 0xFFFFFFFFu, 16, {}, {});
    // Comparing the data pointers, not the bytes, shows that the instance hands out the material's
    // own memory for a block it has no copy of.
    EXPECT_EQ(instance.BlockValues(1).Data(), m->PropertyBlockAt(1).values.Data());
    EXPECT_TRUE(instance.BlockValues(5).IsEmpty());
    // A material without flat values: the instance reads the material's (empty) data.
    core::Ref<Material> bare = materials::MaterialBuilder("bare").AddTexture("T", nullptr).Finish();
    MaterialInstance bareInstance(bare.Get());
    EXPECT_TRUE(bareInstance.Values().IsEmpty());
}

TEST(MaterialInstance, PositionsPast127AreNeverRecorded)
{
    materials::MaterialBuilder builder("many");
    // F0 to F129 take positions 0 to 129, which puts the texture at 130, beyond the last position
    // that can be recorded.
    for (u32 i = 0; i < 130; ++i)
        builder.AddFloat(core::WideString::Format("F{}", i).View(), 0.0f);
    builder.AddTexture("Late", nullptr);
    core::Ref<Material> m = builder.Finish();
    auto* materialView = reinterpret_cast<rhi::TextureView*>(0x10);
    auto* instanceView = reinterpret_cast<rhi::TextureView*>(0x20);
    m->SetTexture("Late", materialView);
    ASSERT_EQ(m->FindProperty("Late"), 130);

    MaterialInstance instance(m.Get());
    instance.SetTexture("Late", instanceView);
    EXPECT_FALSE(instance.IsOverridden(130));
    // Stored, but never read: the position cannot be recorded.
    EXPECT_EQ(instance.Texture(130), materialView);
    instance.SetFloat("F127", 1.0f);
    EXPECT_TRUE(instance.IsOverridden(127));
    // Positions 127 and 64 are now both marked. 63 is the neighbour of 64 and also 127 - 64, so a
    // mistake at a 64-bit boundary would show there.
    instance.SetFloat("F64", 1.0f);
    EXPECT_TRUE(instance.IsOverridden(64));
    EXPECT_FALSE(instance.IsOverridden(63));
}

TEST(MaterialInstance, SyncPropertiesTakesBlocksOfEqualSize)
{
    core::Ref<Material> m = Sample();
    MaterialInstance instance(m.Get());
    instance.ClearValuesChanged();
    // The instance copied 0.5f when it was made; SyncProperties has to fetch the new 0.7f.
    m->SetFloat("Wind.Strength", 0.7f);
    instance.SyncProperties();
    EXPECT_EQ(FloatAt(instance.BlockValues(0), 0), 0.7f);
    EXPECT_TRUE(instance.ValuesChanged());

    // A block whose size changed stays as it was.
    const materials::MaterialProperty wide[] = {{"Strength", 0, 0, 0, 4}};
    // The same name with 32 bytes instead of 16: the instance's 16-byte copy no longer matches, so
    // the sync passes over it and raises no flag.
    m->SetPropertyBlock("Wind", 256, 0, 32, wide, {});
    instance.ClearValuesChanged();
    instance.SyncProperties();
    EXPECT_EQ(FloatAt(instance.BlockValues(0), 0), 0.7f);
    EXPECT_FALSE(instance.ValuesChanged());
}
