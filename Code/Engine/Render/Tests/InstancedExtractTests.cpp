// Instanced-mesh extraction over scenes built in code: the caches and versions, members and their
// tints, clips and pose indices, palettes from a scripted provider, and the entity ids.

#include "ExtractTestSupport.h"
#include "Render/Extract/InstancedExtract.h"
#include "Render/Extract/MeshExtract.h"

#include <cmath>

using namespace render;
using namespace extracttest;

namespace
{
    // One set entity at x = 1 with a cube mesh and one blend material; tests add instances, tints,
    // clips or members before extracting. A fresh component already draws one instance: the
    // palette tests get an item without setting any. A test that wants members alone must
    // therefore clear the instances first.
    struct InstancedFixture
    {
        InstancedFixture() : frame(core::DefaultAllocator())
        {
            set = s.Entity(Float3(1, 0, 0));
            InstancedMeshComponent& c = Component();
            c.mesh.SetObject(cube);
            c.materials.EmplaceBack().SetObject(BlendMaterial(2));
        }

        // The first call, made by the constructor, finds no component and adds it; later calls
        // find that same one. Since it looks the component up each time, a test need not hold a
        // reference.
        InstancedMeshComponent& Component() { return Storage().Get(set) != nullptr ? *Storage().Get(set) : Storage().Add(set); }
        InstancedMeshStorage& Storage() { return s.Storage<InstancedMeshStorage>(); }

        // Gives null unless the extraction left exactly one item, so a null return means that
        // nothing was drawn. The item belongs to the frame, which the next call resets, so a test
        // copies out any value it wants to compare later.
        const InstancedRenderItem* Extract()
        {
            frame.Reset();
            ExtractInstancedMeshes(s.scene.get(), frame);
            if (frame.Items().Size() != 1)
                return nullptr;
            EXPECT_EQ(frame.Items()[0]->flagC, 1);
            return static_cast<const InstancedRenderItem*>(frame.Items()[0]);
        }

        // A member names its set by the set entity's GUID, not by its handle. Its own entity's
        // position supplies its instance matrix, so it adds nothing to the component's instance
        // list.
        scene::EntityHandle Member(const core::Color& tint, u32 clip, Float3 at)
        {
            scene::EntityHandle m = s.Entity(at);
            InstanceMemberComponent& member = s.Storage<InstanceMemberStorage>().Add(m);
            member.instancedMesh.id = s.scene->GetGuid(set);
            member.tint = tint;
            member.clip = clip;
            return m;
        }

        ExtractScene s;
        core::Ref<assets::StaticMesh> cube = CubeMesh();
        scene::EntityHandle set;
        ExtractFrame frame;
    };
} // namespace

TEST(InstancedExtract, AStillSetIsCachedOnceAndMovesRebuildOnce)
{
    InstancedFixture f;
    std::vector<Float4x4> instances(1000, Float4x4::Identity());
    // Translation lives in row 3 of these matrices, so instance i sits at y = i. The set entity
    // adds x = 1, which is why instance 999 is expected at (1, 999) below.
    for (u32 i = 0; i < 1000; ++i)
        instances[i](3, 1) = static_cast<f32>(i);
    f.Component().SetInstances(core::Span<const Float4x4>(instances.data(), instances.size()));

    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->instanceCount, 1000u);
    EXPECT_EQ(item->instanceMatrices[999](3, 0), 1.0f);
    EXPECT_EQ(item->instanceMatrices[999](3, 1), 999.0f);
    EXPECT_EQ(item->instanceTints, nullptr);
    EXPECT_EQ(item->instanceSetId, SceneEntityId(f.s.scene.get(), f.set));
    // The first extraction builds both the matrices and the bounds, and stamps the bounds with the
    // version they were built for. The y centre is halfway between the outer instances, (0 + 999)
    // / 2 = 499.5.
    u32 version = item->instanceVersion;
    u32 bounds = f.Component().boundsVersion;
    EXPECT_EQ(bounds, version);
    EXPECT_NEAR(item->boundsCenter.y, 499.5f, 1e-3f);

    // With nothing changed, repeated extractions must leave both versions alone. A version that
    // moved here would mean the thousand matrices are rebuilt each frame.
    for (int frame = 0; frame < 3; ++frame)
    {
        item = f.Extract();
        EXPECT_EQ(item->instanceVersion, version);
        EXPECT_EQ(f.Component().boundsVersion, bounds);
    }

    // Moving the entity changes the world matrices, though the local instances stay as they were.
    // The extraction after the move raises the version by one, and the one after that keeps it, so
    // the new transform has been remembered.
    f.s.scene->SetLocalTransform(f.set, At(Float3(2, 0, 0)));
    item = f.Extract();
    EXPECT_EQ(item->instanceVersion, version + 1);
    EXPECT_EQ(item->instanceMatrices[0](3, 0), 2.0f);
    item = f.Extract();
    EXPECT_EQ(item->instanceVersion, version + 1);

    // Changing one instance through the setter also costs a single version. Instance 3 drops from
    // y = 3 to y = 0, which shows that the cached matrix was really rebuilt.
    f.Component().SetInstance(3, Float4x4::Identity());
    item = f.Extract();
    EXPECT_EQ(item->instanceVersion, version + 2);
    EXPECT_EQ(item->instanceMatrices[3](3, 1), 0.0f);
    item = f.Extract();
    EXPECT_EQ(item->instanceVersion, version + 2);
}

TEST(InstancedExtract, MembersJoinTheSetWithTintsTimesTheSetColour)
{
    InstancedFixture f;
    // Removes the starting instance, so the two members become instances 0 and 1 in the order they
    // were added.
    f.Component().ClearInstances();
    f.Component().color = core::Color(0.5f, 1.0f, 1.0f, 1.0f);
    f.Member(core::Color(1.0f, 0.5f, 1.0f, 1.0f), 3, Float3(5, 0, 0));
    f.Member(core::Color(1.0f, 1.0f, 1.0f, 0.5f), 4, Float3(6, 0, 0));
    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->instanceCount, 2u);
    EXPECT_EQ(item->instanceMatrices[1](3, 0), 6.0f);
    ASSERT_NE(item->instanceTints, nullptr);
    // Member tint and set colour multiply per channel, and the result is linear: red is 1.0 x 0.5
    // and green 0.5 x 1.0, each about 0.214 once converted. Alpha is not converted, so the second
    // member keeps 0.5.
    f32 setRed = LinearColor(core::Color(0.5f, 1, 1, 1)).x;
    EXPECT_FLOAT_EQ(item->instanceTints[0].r, setRed);
    EXPECT_FLOAT_EQ(item->instanceTints[0].g, LinearColor(core::Color(0.5f, 0.5f, 1, 1)).y);
    EXPECT_FLOAT_EQ(item->instanceTints[1].a, 0.5f);
    ASSERT_NE(item->instanceClips, nullptr);
    EXPECT_EQ(item->instanceClips[0], 3u);
    EXPECT_EQ(item->instanceClips[1], 4u);
    // A set with members changes version every frame.
    u32 version = item->instanceVersion;
    EXPECT_EQ(f.Extract()->instanceVersion, version + 1);
}

TEST(InstancedExtract, TintsClipsAndPoseIndicesMustMatchTheInstances)
{
    InstancedFixture f;
    Float4x4 four[4] = {Float4x4::Identity(), Float4x4::Identity(), Float4x4::Identity(), Float4x4::Identity()};
    f.Component().SetInstances(core::Span<const Float4x4>(four, 4));
    // Three tints for four instances: the count differs, so the whole array is dropped instead of
    // being padded. The four pose indices do match, and the item points straight at the
    // component's own array, not at a copy.
    for (int i = 0; i < 3; ++i)
        f.Component().tints.PushBack(core::Color(0.5f, 0.5f, 0.5f, 1.0f));
    f.Component().poseAssignment = PoseAssignment::Explicit;
    for (u32 i = 0; i < 4; ++i)
        f.Component().poseIndices.PushBack(i);
    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->instanceTints, nullptr);
    EXPECT_EQ(item->instanceClips, nullptr);
    EXPECT_EQ(item->poseIndices, f.Component().poseIndices.Data());
    EXPECT_EQ(item->poseAssignment, 2);
    EXPECT_EQ(item->phase, 2);

    // The fourth tint makes the counts agree, and the tints now reach the item in linear form: 0.5
    // becomes 0.214041.
    f.Component().tints.PushBack(core::Color(1.0f, 1.0f, 1.0f, 1.0f));
    item = f.Extract();
    ASSERT_NE(item->instanceTints, nullptr);
    EXPECT_NEAR(item->instanceTints[0].r, 0.214041f, 1e-5f);

    // Four own instances and one member make five. The four pose indices no longer cover them and
    // are dropped. The three tints do not match the four own instances either, so instances 0 to 3
    // fall back to the set colour, while the member at index 4 keeps its red of 0.
    f.Component().tints.Resize(3);
    f.Member(core::Color(0.0f, 1.0f, 1.0f, 1.0f), 0, Float3());
    item = f.Extract();
    EXPECT_EQ(item->poseIndices, nullptr);
    ASSERT_NE(item->instanceTints, nullptr);
    EXPECT_EQ(item->instanceTints[0].r, 1.0f); // the base colour
    EXPECT_EQ(item->instanceTints[4].r, 0.0f);
}

// The instance's local matrix comes first, then the set entity's world matrix.
TEST(InstancedExtract, InstanceMatricesApplyTheLocalMatrixFirst)
{
    InstancedFixture f;
    // The scale shows the order of the product. Local first takes the origin to (0, 1, 0) and then
    // to (1, 1, 0); the other order would scale the set's offset too and give x = 2.
    Float4x4 local = Float4x4::Identity();
    local(0, 0) = local(1, 1) = local(2, 2) = 2.0f;
    local(3, 1) = 1.0f;
    f.Component().SetInstances(core::Span<const Float4x4>(&local, 1));
    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->instanceMatrices[0](3, 0), 1.0f);
    EXPECT_EQ(item->instanceMatrices[0](3, 1), 1.0f);
    EXPECT_EQ(item->instanceMatrices[0](0, 0), 2.0f);
}

// With a tint per own instance the members keep their own tint (not times the set colour), and own
// clips that match the instances lead the combined clips.
TEST(InstancedExtract, OwnTintsAndClipsLeadTheMembersUnscaled)
{
    InstancedFixture f;
    Float4x4 two[2] = {Float4x4::Identity(), Float4x4::Identity()};
    f.Component().SetInstances(core::Span<const Float4x4>(two, 2));
    // A half-bright set colour would show up if it were applied: the member's red would fall from
    // 1.0 to about 0.214. The tints use channels of 0 and 1, which linear conversion leaves
    // unchanged, so exact comparison works.
    f.Component().color = core::Color(0.5f, 0.5f, 0.5f, 1.0f);
    f.Component().tints.PushBack(core::Color(1.0f, 0.0f, 0.0f, 1.0f));
    f.Component().tints.PushBack(core::Color(0.0f, 1.0f, 0.0f, 1.0f));
    f.Component().instanceClips.PushBack(7);
    f.Component().instanceClips.PushBack(8);
    f.Member(core::Color(1.0f, 1.0f, 1.0f, 0.25f), 9, Float3());
    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->instanceCount, 3u);
    ASSERT_NE(item->instanceTints, nullptr);
    EXPECT_EQ(item->instanceTints[0].r, 1.0f);
    EXPECT_EQ(item->instanceTints[1].g, 1.0f);
    EXPECT_EQ(item->instanceTints[2].r, 1.0f);
    EXPECT_EQ(item->instanceTints[2].a, 0.25f);
    ASSERT_NE(item->instanceClips, nullptr);
    EXPECT_EQ(item->instanceClips[0], 7u);
    EXPECT_EQ(item->instanceClips[1], 8u);
    EXPECT_EQ(item->instanceClips[2], 9u);
}

TEST(InstancedExtract, NothingDrawableGivesNoItemAndStrayMembersAddNothing)
{
    InstancedFixture f;
    scene::EntityHandle plain = f.s.Entity();
    scene::EntityHandle stray = f.s.Entity();
    // This member points at an entity without an instanced mesh, so there is no set for it to
    // join. The count of one below is the set's own starting instance.
    f.s.Storage<InstanceMemberStorage>().Add(stray).instancedMesh.id = f.s.scene->GetGuid(plain);
    // A member on an inactive entity is not gathered.
    f.s.scene->SetActive(f.Member(core::Color(1, 1, 1, 1), 0, Float3()), false);
    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->instanceCount, 1u);

    // Each step leaves one reason for having no item: no instances, then an invisible component,
    // then no mesh. The earlier condition is restored before the next is tried.
    f.Component().ClearInstances();
    EXPECT_EQ(f.Extract(), nullptr);
    f.Component().AppendInstance(Float4x4::Identity());
    f.Component().visible = false;
    EXPECT_EQ(f.Extract(), nullptr);
    f.Component().visible = true;
    f.Component().mesh.SetObject(core::Ref<assets::StaticMesh>());
    EXPECT_EQ(f.Extract(), nullptr);
}

TEST(InstancedExtract, PalettesComeFromTheFirstProviderAnswering)
{
    // Declared before the fixture so that it is destroyed after it: the scene holds a plain
    // pointer to this system.
    ScriptedPoses poses;
    InstancedFixture f;
    f.s.scene->AddSystem(&poses);
    // Room for two bones now and the same two bones of the previous frame, which start at element
    // 2. The contents stay unset because just the addresses are compared.
    Float4x4 palette[4];
    poses.paletteEntity = f.set;
    poses.palette = scene::PaletteView{palette, palette + 2, 2, 1, 1};
    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->palette, palette);
    EXPECT_EQ(item->previousPalette, palette + 2);
    EXPECT_EQ(item->boneCount, 2u);
    EXPECT_EQ(item->clipCount, 1u);
}

// A palette of two clips of three poses: the item carries the poses of one clip, which the
// renderer multiplies by the clips to find the palette's size.
TEST(InstancedExtract, APaletteOfTwoClipsGivesThePosesOfOneClip)
{
    ScriptedPoses poses;
    InstancedFixture f;
    f.s.scene->AddSystem(&poses);
    // 2 clips x 3 poses x 2 bones make 12 matrices, and the previous frame's 12 follow them. The
    // provider reports 6 poses in total and 3 per clip. Passing on the 6 would make the product
    // below 24, twice what one half holds.
    Float4x4 palette[2 * 2 * 3 * 2];
    poses.paletteEntity = f.set;
    poses.palette = scene::PaletteView{palette, palette + 12, 2, 6, 2, 3};
    const InstancedRenderItem* item = f.Extract();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->clipCount, 2u);
    EXPECT_EQ(item->poseCount, 3u);
    EXPECT_EQ(item->clipCount * item->poseCount * item->boneCount, 12u) << "matrices the palette holds";
}

TEST(SceneEntityId, IsFnv1aOverTheSceneIdAndTheHandle)
{
    scene::Scene scene(core::DefaultAllocator(), "ids");
    scene::EntityHandle e(3, 7);
    // The expected hash is worked out here independently: the scene id and then the handle, eight
    // bytes each, low byte first. The XOR comes before the multiplication, which is what sets
    // FNV-1a apart from FNV-1, and the product wraps in 64 bits.
    u64 hash = 0xCBF29CE484222325ull;
    u64 words[2] = {scene.Id(), e.ToU64()};
    for (u64 word : words)
        for (int i = 0; i < 8; ++i)
            hash = (hash ^ ((word >> (8 * i)) & 0xFF)) * 0x100000001B3ull;
    EXPECT_EQ(SceneEntityId(&scene, e), hash);
    // A handle that differs from the first in its second number alone must still get another id.
    EXPECT_NE(SceneEntityId(&scene, scene::EntityHandle(3, 8)), hash);
}
