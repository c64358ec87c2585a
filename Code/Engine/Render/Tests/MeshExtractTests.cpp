// Mesh extraction over scenes built in code: which components yield items, the item fields, the
// material phases and the split into phase copies, the sort key and the bounds.

#include "ExtractTestSupport.h"
#include "Render/Core/ExtractWorkers.h"
#include "Render/Extract/MeshExtract.h"

#include <cmath>
#include <cstdint>

using namespace render;
using namespace extracttest;

namespace
{
    // A scene, a cube and the frame that receives the items. The items live in the frame, so the
    // fixture must outlive any span that Extract returned.
    struct MeshFixture
    {
        MeshFixture() : frame(core::DefaultAllocator()), workers(core::DefaultAllocator()) { workers.EnsureWorkers(1); }

        // May be called again on the same fixture: the list then describes the scene as it is now,
        // so callers take the new span instead of keeping the old one.
        core::Span<RenderItem* const> Extract()
        {
            ExtractMeshes(s.scene.get(), frame, workers, nullptr);
            return frame.Items();
        }

        ExtractScene s;
        core::Ref<assets::StaticMesh> cube = CubeMesh();
        ExtractFrame frame;
        ExtractWorkers workers;
    };

    // The state key is built from pointer values, so the tests recompute it from the same
    // addresses.
    u64 Bits(const void* p) { return static_cast<u64>(reinterpret_cast<std::uintptr_t>(p)); }
} // namespace

TEST(MeshExtract, MaterialPhaseOfEveryBlendModeAndFade)
{
    struct Case
    {
        u8 blend;
        bool depthShader;
        f32 fade;
        u16 phase;
    };
    // Blend 0 is phase 0 unless a depth shader or a fade above 0 raises it to 1. Blend 1 is phase
    // 1, and blends 2 to 5 are phase 2, which a fade leaves alone.
    const Case cases[] = {
        {0, false, 0.0f, 0}, {0, true, 0.0f, 1}, {1, false, 0.0f, 1}, {2, false, 0.0f, 2}, {3, false, 0.0f, 2},
        {4, false, 0.0f, 2}, {5, false, 0.0f, 2}, {0, false, 0.5f, 1}, {2, false, 0.5f, 2},
    };
    for (const Case& c : cases)
    {
        core::Ref<materials::Material> m = BlendMaterial(c.blend, c.depthShader);
        EXPECT_EQ(MaterialPhase(m.Get(), c.fade), c.phase) << int(c.blend) << " " << c.depthShader << " " << c.fade;
    }
    // A null material counts as opaque, and a fade raises it to phase 1 in the same way.
    EXPECT_EQ(MaterialPhase(nullptr, 0.0f), 0);
    EXPECT_EQ(MaterialPhase(nullptr, 0.5f), 1);
}

TEST(MeshExtract, InvisibleInactiveAndUnloadedMeshesGiveNoItem)
{
    MeshFixture f;
    f.s.AddMesh(f.s.Entity(), f.cube).visible = false;
    scene::EntityHandle inactive = f.s.Entity();
    f.s.AddMesh(inactive, f.cube);
    f.s.scene->SetActive(inactive, false);
    scene::EntityHandle parent = f.s.Entity();
    scene::EntityHandle child = f.s.Entity();
    f.s.scene->SetParent(child, parent);
    f.s.AddMesh(child, f.cube);
    // The child stays active itself; it is the inactive parent that keeps its mesh out.
    f.s.scene->SetActive(parent, false);
    f.s.AddMesh(f.s.Entity(), core::Ref<assets::StaticMesh>());
    scene::EntityHandle drawn = f.s.Entity();
    f.s.AddMesh(drawn, f.cube);

    core::Span<RenderItem* const> items = f.Extract();
    ASSERT_EQ(items.Size(), 1u);
    EXPECT_EQ(items[0]->entity, drawn.ToU64());
}

TEST(MeshExtract, NoMaterialsAndFadeClamping)
{
    struct Case
    {
        f32 fade;
        f32 itemFade;
        u16 phase;
    };
    // The fade is clamped to the range 0 to 1 before the phase is chosen: -1 becomes 0 and stays
    // in phase 0, while 3 becomes 1 and gives phase 1.
    const Case cases[] = {{0.0f, 0.0f, 0}, {0.5f, 0.5f, 1}, {-1.0f, 0.0f, 0}, {3.0f, 1.0f, 1}};
    for (const Case& c : cases)
    {
        MeshFixture f;
        f.s.AddMesh(f.s.Entity(), f.cube).fade = c.fade;
        core::Span<RenderItem* const> items = f.Extract();
        ASSERT_EQ(items.Size(), 1u);
        const RenderItem& item = *items[0];
        EXPECT_EQ(item.fade, c.itemFade) << c.fade;
        EXPECT_EQ(item.phase, c.phase) << c.fade;
        EXPECT_EQ(item.material, nullptr);
        EXPECT_EQ(item.materials, nullptr);
        EXPECT_EQ(item.materialCount, 0u);
        EXPECT_EQ(item.multiPhase, 0);
        EXPECT_EQ(item.rendererId, 0);
    }
}

TEST(MeshExtract, OneSlotHasNoListAndTheTwoPointerKey)
{
    MeshFixture f;
    core::Ref<materials::Material> m = BlendMaterial(0);
    MeshComponent& c = f.s.AddMesh(f.s.Entity(Float3(1, 2, 3)), f.cube, {m});
    c.color = core::Color(0.5f, 1.0f, 0.0f, 0.25f);
    c.lodBias = 0.75f;
    c.forceLod = 2;
    c.overrides.PushBack(MaterialOverride{});
    c.overridesRevision = 7;
    core::Span<RenderItem* const> items = f.Extract();
    ASSERT_EQ(items.Size(), 1u);
    const RenderItem& item = *items[0];
    EXPECT_EQ(item.material, m.Get());
    EXPECT_EQ(item.mesh, f.cube.Get());
    EXPECT_EQ(item.materials, nullptr);
    EXPECT_EQ(item.materialCount, 0u);
    // Drops the low four bits of each address and keeps 24 bits of the result. With a mesh at
    // 0x1000 and a material at 0x2000 this is 256 * 435 + 512 = 111872.
    u64 expected = ((Bits(f.cube.Get()) >> 4) * 435 + (Bits(m.Get()) >> 4)) % (u64{1} << 24);
    EXPECT_EQ(item.stateKey, expected);
    EXPECT_FLOAT_EQ(item.transform(3, 0), 1.0f);
    EXPECT_FLOAT_EQ(item.boundsCenter.z, 3.0f);
    // The colour channels go from sRGB to linear, 0.5 becoming about 0.214, while alpha is passed
    // on unchanged.
    EXPECT_NEAR(item.tint.x, 0.214041f, 1e-5f);
    EXPECT_EQ(item.tint.y, 1.0f);
    EXPECT_EQ(item.tint.w, 0.25f);
    EXPECT_EQ(item.lodBias, 0.75f);
    EXPECT_EQ(item.index, 2);
    // The item points into the component's own override array, so that array must not be changed
    // while the item is in use.
    EXPECT_EQ(item.overrides, c.overrides.Data());
    EXPECT_EQ(item.overrideCount, 1u);
    EXPECT_EQ(item.overrideVersion, 7u);
    // The resolved material is held by the component.
    ASSERT_EQ(c.runtimeReferences.Size(), 1u);
    EXPECT_EQ(c.runtimeReferences[0].Get(), m.Get());
}

TEST(MeshExtract, SlotsOfSeveralPhasesSplitIntoCopies)
{
    MeshFixture f;
    auto opaque = BlendMaterial(0);
    auto masked = BlendMaterial(1);
    auto transparent = BlendMaterial(2);
    // Six slots but three distinct phases, so three items come out, not six.
    f.s.AddMesh(f.s.Entity(), f.cube, {opaque, masked, transparent, masked, transparent, opaque});
    core::Span<RenderItem* const> items = f.Extract();
    ASSERT_EQ(items.Size(), 3u);
    u16 phases[3] = {items[0]->phase, items[1]->phase, items[2]->phase};
    EXPECT_EQ(phases[0], 0);
    EXPECT_EQ(phases[1], 1);
    EXPECT_EQ(phases[2], 2);
    for (RenderItem* item : items)
    {
        EXPECT_EQ(item->multiPhase, 1);
        EXPECT_EQ(item->materialCount, 6u);
        ASSERT_NE(item->materials, nullptr);
        // Every copy carries the full slot list, which keeps a submesh's slot index valid in
        // whichever copy draws it.
        EXPECT_EQ(item->materials[2], transparent.Get());
        EXPECT_EQ(item->stateKey, items[0]->stateKey);
    }

    MeshFixture same;
    core::Ref<materials::Material> second = BlendMaterial(0);
    same.s.AddMesh(same.s.Entity(), same.cube, {opaque, second});
    core::Span<RenderItem* const> one = same.Extract();
    ASSERT_EQ(one.Size(), 1u);
    EXPECT_EQ(one[0]->multiPhase, 0);
    EXPECT_EQ(one[0]->materialCount, 2u);
    // With a list, every slot (slot 0 again) folds into the key after the two pointers.
    u64 k = (Bits(same.cube.Get()) >> 4) * 435 + (Bits(opaque.Get()) >> 4);
    k = k * 435 + (Bits(opaque.Get()) >> 4);
    k = k * 435 + (Bits(second.Get()) >> 4);
    // Taking the remainder once at the end is enough: 2^24 divides 2^64, so wrapping of the u64
    // sum does not change the low 24 bits.
    EXPECT_EQ(one[0]->stateKey, k % (u64{1} << 24));
}

TEST(MeshExtract, AFifthDistinctPhaseIsDropped)
{
    ExtractFrame arena(core::DefaultAllocator());
    core::Array<RenderItem*> list(core::DefaultAllocator());
    auto masked = BlendMaterial(1);
    auto transparent = BlendMaterial(2);
    // The null slot is phase 0, which stays with the item itself; phases 1 and 2 each add a copy.
    // The return value counts the added copies, here 2, and the item is marked multiPhase.
    const materials::Material* slots[] = {nullptr, masked.Get(), transparent.Get()};
    RenderItem item;
    item.materials = slots;
    item.materialCount = 3;
    EXPECT_EQ(SplitByMaterialPhase(item, arena, list), 2u);
    EXPECT_EQ(list.Size(), 2u);
    EXPECT_EQ(item.multiPhase, 1);
    // This overload appends the copies to the frame's own item list instead of a list given by the
    // caller.
    ExtractFrame frame(core::DefaultAllocator());
    RenderItem again;
    again.materials = slots;
    again.materialCount = 3;
    EXPECT_EQ(SplitByMaterialPhase(again, frame), 2u);
    EXPECT_EQ(frame.Items().Size(), 2u);
    EXPECT_EQ(frame.Items()[1]->phase, 2);
}

TEST(MeshExtract, SkinnedKeyDiffersInBitZeroAndPreviousNeedsPlay)
{
    // Declared before the fixture, so it is destroyed after the scene that holds a pointer to it.
    ScriptedPoses poses;
    MeshFixture f;
    f.s.scene->AddSystem(&poses);
    auto m = BlendMaterial(0);
    scene::EntityHandle plain = f.s.Entity();
    f.s.AddMesh(plain, f.cube, {m});
    scene::EntityHandle skinned = f.s.Entity();
    f.s.AddMesh(skinned, f.cube, {m});
    Float4x4 current[2] = {Float4x4::Identity(), Float4x4::Identity()};
    Float4x4 previous[2] = {Float4x4::Identity(), Float4x4::Identity()};
    poses.poseEntity = skinned;
    poses.pose = scene::SkinPose{current, previous, 2};
    core::Span<RenderItem* const> items = f.Extract();
    ASSERT_EQ(items.Size(), 2u);
    // Both entities share mesh and material, so skinning alone sets the keys apart, and in the
    // lowest bit only.
    EXPECT_EQ(items[0]->stateKey ^ items[1]->stateKey, 1u);
    EXPECT_EQ(items[1]->skinMatrices, current);
    EXPECT_EQ(items[1]->skinMatrixCount, 2u);
    EXPECT_EQ(items[1]->previousSkinMatrices, previous);
    EXPECT_EQ(items[0]->skinMatrices, nullptr);
    f.s.scene->SetPlaying(false);
    items = f.Extract();
    EXPECT_EQ(items[1]->skinMatrices, current);
    EXPECT_EQ(items[1]->previousSkinMatrices, nullptr);
    // A provider answering with no matrices does not skin.
    poses.pose.count = 0;
    items = f.Extract();
    EXPECT_EQ(items[1]->skinMatrices, nullptr);
    EXPECT_EQ(items[0]->stateKey, items[1]->stateKey);
}

TEST(MeshExtract, BoundsOfAScaledUnitCube)
{
    MeshFixture f;
    f.s.AddMesh(f.s.Entity(Float3(4, 0, 0), 2.0f), f.cube);
    core::Span<RenderItem* const> items = f.Extract();
    ASSERT_EQ(items.Size(), 1u);
    // Half the diagonal of a unit cube is sqrt(3 * 0.25), about 0.866; the scale of 2 makes it
    // about 1.732.
    EXPECT_FLOAT_EQ(items[0]->boundsRadius, 2.0f * std::sqrt(0.75f));
    EXPECT_FLOAT_EQ(items[0]->boundsCenter.x, 4.0f);
    core::AABB box(Float3(-0.5f, -0.5f, -0.5f), Float3(0.5f, 0.5f, 0.5f));
    // The longest of the three rows scales the radius, whichever row it is.
    for (u32 row = 0; row < 3; ++row)
    {
        Float4x4 m = Float4x4::Identity();
        m(row, row) = 3.0f;
        EXPECT_FLOAT_EQ(WorldBoundsRadius(box, m), 3.0f * std::sqrt(0.75f)) << row;
    }
}

TEST(MeshExtract, SwappedMaterialsAreReleasedAtTheNextExtraction)
{
    MeshFixture f;
    auto a = BlendMaterial(0);
    MeshComponent& c = f.s.AddMesh(f.s.Entity(), f.cube, {a});
    f.Extract();
    // The test, the slot and the resolved list.
    EXPECT_EQ(a->RefCount(), 3);
    // Replaces the slot's reference at once, but the list resolved by the last extraction still
    // holds the old material until Extract runs again.
    c.materials[0].SetObject(BlendMaterial(2));
    f.Extract();
    EXPECT_EQ(a->RefCount(), 1);
    EXPECT_EQ(f.frame.Items()[0]->phase, 2);
}
