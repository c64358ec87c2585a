// Defaults, enumerations, type records and the field visitors of the render records.

#include "ComponentsTestSupport.h"
#include "Components/RenderFields.h"

#include "Core/RTTI/TypeInfo.h"

#include <cstring>

using namespace render;
using namespace rendertest;

namespace
{
    bool Same(const core::Color& a, const core::Color& b) { return core::Color::Equals(a, b); }

    // Writes the record in the chosen encoding and reads it back into `out`; the reader's error.
    template <class T>
    core::ErrorCode RoundTrip(T& in, T& out, bool binary)
    {
        // Registration has to come first: the calls below hand the type's record to the
        // serializer, and a render record gets its real name and id, and the versions that go with
        // them, when the types are registered.
        RegisterRenderTypes();
        if (binary)
        {
            core::MemoryStream memory;
            {
                // The writer has a scope of its own, so it is gone before the stream is rewound
                // and a reader is put on the same memory.
                core::BinarySerializer w(&memory, core::SerializeMode::Write);
                // Each Serialize call in this helper sits between DataVersions and PopDataVersions
                // for the same type, on the writing and on the reading side alike. A new path
                // needs the same pair, or the record would be read under other versions than it
                // was written with.
                w.DataVersions(*core::TypeInfoOf<T>());
                in.Serialize(w);
                w.PopDataVersions();
            }
            // Writing leaves the position at the end of the stream; without the rewind the reader
            // would start behind the data and fail at its first field.
            memory.Seek(0, core::SeekOrigin::Begin);
            core::BinarySerializer r(&memory, core::SerializeMode::Read);
            r.DataVersions(*core::TypeInfoOf<T>());
            out.Serialize(r);
            r.PopDataVersions();
            return r.Error();
        }
        xml::XmlSerializer w(core::DefaultAllocator());
        w.DataVersions(*core::TypeInfoOf<T>());
        in.Serialize(w);
        w.PopDataVersions();
        core::WideString text;
        w.WriteText(text);
        xml::Document document(core::DefaultAllocator());
        // The XML path goes through real text, so the parser takes part in the round trip as well.
        // The check is an EXPECT because this function returns a value, and an ASSERT can be used
        // only in functions returning void. After a parse failure the reader still runs and its
        // error is what the caller sees.
        EXPECT_EQ(document.Parse(text.View()), xml::ParseStatus::Ok);
        xml::XmlSerializer r(document);
        r.DataVersions(*core::TypeInfoOf<T>());
        out.Serialize(r);
        r.PopDataVersions();
        return r.Error();
    }

    // First half of the XML round trip, split off so that a test can edit the text before it hands
    // it to ReadXml. The record is taken by non-const reference because the one Serialize method
    // serves both directions.
    template <class T>
    std::string XmlOf(T& record)
    {
        RegisterRenderTypes();
        xml::XmlSerializer w(core::DefaultAllocator());
        w.DataVersions(*core::TypeInfoOf<T>());
        record.Serialize(w);
        w.PopDataVersions();
        core::WideString text;
        w.WriteText(text);
        return Str(text.View());
    }

    // Second half: parses the text and reads it into the record as it stands. Nothing in `out` is
    // reset here, and the tests below use that: they fill a list first to see what a read does
    // with old contents. It does not register the types itself, so the text should come from
    // XmlOf, which does.
    template <class T>
    core::ErrorCode ReadXml(const std::string& text, T& out)
    {
        xml::Document document(core::DefaultAllocator());
        EXPECT_EQ(document.Parse(core::StringView(text.data(), text.size())), xml::ParseStatus::Ok);
        xml::XmlSerializer r(document);
        r.DataVersions(*core::TypeInfoOf<T>());
        out.Serialize(r);
        r.PopDataVersions();
        return r.Error();
    }
} // namespace

TEST(RenderRecords, ComponentDefaults)
{
    CameraComponent camera;
    // The value is 60 degrees in radians, pi / 3. EXPECT_FLOAT_EQ allows a few units in the last
    // place, for decimals that a float cannot hold exactly; plain EXPECT_EQ is kept for values
    // such as 0, 1 and 5, which it can.
    EXPECT_FLOAT_EQ(camera.fovYRadians, 1.0471976f);
    EXPECT_FLOAT_EQ(camera.aspect, 16.0f / 9.0f);
    EXPECT_FLOAT_EQ(camera.nearZ, 0.1f);
    EXPECT_FLOAT_EQ(camera.farZ, 1000.0f);
    EXPECT_TRUE(Same(camera.clearColor, core::Color(0.392f, 0.584f, 0.929f, 1.0f)));
    EXPECT_TRUE(camera.primary);
    EXPECT_EQ(camera.projection, CameraProjection::Perspective);
    EXPECT_FLOAT_EQ(camera.orthoHeight, 10.0f);
    EXPECT_FALSE(camera.HasTarget());
    EXPECT_EQ(camera.targetInterval, 1u);

    MeshComponent mesh;
    EXPECT_EQ(mesh.forceLod, -1);
    EXPECT_EQ(mesh.lodBias, 0.0f);
    EXPECT_TRUE(mesh.visible);
    EXPECT_EQ(mesh.overridesRevision, 0u);
    EXPECT_TRUE(mesh.materials.IsEmpty());

    LightComponent light;
    EXPECT_EQ(light.type, LightType::Directional);
    EXPECT_FLOAT_EQ(light.range, 10.0f);
    EXPECT_FLOAT_EQ(light.innerAngle, 0.5f);
    EXPECT_FLOAT_EQ(light.outerAngle, 0.6f);
    EXPECT_EQ(light.shadowUpdate, ShadowUpdateMode::Realtime);
    EXPECT_FALSE(light.castsShadows);
    EXPECT_FLOAT_EQ(light.shadowNormalBias, 0.02f);

    DecalComponent decal;
    EXPECT_FLOAT_EQ(decal.fadeEnd, 1.3f);
    EXPECT_EQ(decal.size.z, 1.0f);
    ReflectionProbeComponent probe;
    EXPECT_EQ(probe.halfExtents.x, 5.0f);
    EXPECT_EQ(probe.update, ProbeUpdateMode::Static);
    EXPECT_TRUE(probe.parallax);
    probe.Capture();
    EXPECT_EQ(probe.captureGeneration, 1u);
    SpriteComponent sprite;
    EXPECT_EQ(sprite.uvRect.z, 1.0f);
    EXPECT_EQ(sprite.orientation, SpriteOrientation::CameraFacing);
    EXPECT_FALSE(sprite.additive);
    InstanceMemberComponent member;
    EXPECT_TRUE(member.instancedMesh.id.IsNil());
    EXPECT_TRUE(Same(member.tint, core::Color(1, 1, 1, 1)));
    EXPECT_EQ(member.clip, 0u);

    // The rest of every new record's reflected defaults.
    const core::Color white(1, 1, 1, 1);
    EXPECT_TRUE(Same(light.color, white));
    EXPECT_EQ(light.intensity, 1.0f);
    EXPECT_TRUE(light.enabled);
    EXPECT_EQ(light.shadowStrength, 1.0f);
    EXPECT_EQ(light.shadowDepthBiasScale, 1.0f);
    EXPECT_TRUE(Same(mesh.color, white));
    EXPECT_EQ(mesh.fade, 0.0f);
    EXPECT_TRUE(mesh.mesh.Id().IsNil());
    InstancedMeshComponent instanced;
    EXPECT_TRUE(Same(instanced.color, white));
    EXPECT_TRUE(instanced.visible);
    EXPECT_EQ(instanced.poseAssignment, PoseAssignment::Hashed);
    EXPECT_TRUE(instanced.materials.IsEmpty());
    EXPECT_EQ(decal.size.x, 1.0f);
    EXPECT_EQ(decal.size.y, 1.0f);
    EXPECT_TRUE(Same(decal.color, white));
    EXPECT_EQ(decal.fadeStart, 0.0f);
    EXPECT_TRUE(decal.visible);
    EXPECT_EQ(probe.halfExtents.y, 5.0f);
    EXPECT_EQ(probe.halfExtents.z, 5.0f);
    EXPECT_EQ(probe.blendDistance, 1.0f);
    EXPECT_EQ(probe.intensity, 1.0f);
    EXPECT_EQ(probe.priority, 0u);
    EXPECT_TRUE(probe.enabled);
    // The probe above has already been captured once and stands at 1, so the starting count of 0
    // is taken from a new object.
    EXPECT_EQ(ReflectionProbeComponent().captureGeneration, 0u);
    EXPECT_EQ(sprite.size.x, 1.0f);
    EXPECT_EQ(sprite.size.y, 1.0f);
    EXPECT_EQ(sprite.uvRect.x, 0.0f);
    EXPECT_EQ(sprite.uvRect.y, 0.0f);
    EXPECT_EQ(sprite.uvRect.w, 1.0f);
    EXPECT_TRUE(Same(sprite.tint, white));
    EXPECT_TRUE(sprite.visible);
}

TEST(RenderRecords, SettingsDefaults)
{
    EnvironmentSettings e;
    EXPECT_TRUE(Same(e.ambientColor, core::Color(0.349f, 0.381f, 0.437f, 1.0f)));
    EXPECT_FLOAT_EQ(e.ambientIntensity, 0.3f);
    EXPECT_EQ(e.skyMode, SkyMode::Procedural);
    EXPECT_FLOAT_EQ(e.skyBackgroundIntensity, 0.5f);
    EXPECT_TRUE(Same(e.skyHorizon, core::Color(0.748f, 0.798f, 0.854f, 1.0f)));
    EXPECT_TRUE(Same(e.skyZenith, core::Color(0.485f, 0.634f, 0.786f, 1.0f)));
    EXPECT_TRUE(Same(e.skyGround, core::Color(0.547f, 0.547f, 0.547f, 1.0f)));
    EXPECT_FLOAT_EQ(e.turbidity, 3.0f);
    EXPECT_FLOAT_EQ(e.shadowDistance, 300.0f);
    EXPECT_FLOAT_EQ(e.shadowCascadeSplit, 0.5f);
    EXPECT_FLOAT_EQ(e.shadowFadeDistance, 40.0f);
    EXPECT_EQ(e.source, SettingsSource::Scene);
    // New settings use the scene's own values and name no profile: the id is nil and there is no
    // handle either.
    EXPECT_TRUE(e.profile.Id().IsNil());
    EXPECT_EQ(e.profile.Handle(), nullptr);

    PostProcessSettings p;
    EXPECT_EQ(p.tonemapOperator, TonemapOperator::AgX);
    EXPECT_TRUE(p.bloomEnabled);
    EXPECT_FLOAT_EQ(p.bloomThreshold, 1.0f);
    EXPECT_FLOAT_EQ(p.bloomKnee, 0.6f);
    EXPECT_FLOAT_EQ(p.bloomIntensity, 0.05f);
    EXPECT_EQ(p.aoMode, AoMode::Off);
    EXPECT_FALSE(p.ssrEnabled);
    EXPECT_FALSE(p.ssgiEnabled);
    EXPECT_FALSE(p.autoExposure);
    EXPECT_FLOAT_EQ(p.autoExposureKey, 0.18f);
    EXPECT_FLOAT_EQ(p.autoExposureMinEV, -4.0f);
    EXPECT_FLOAT_EQ(p.autoExposureMaxEV, 4.0f);
    EXPECT_FLOAT_EQ(p.taaBlendFactor, 0.97f);
    EXPECT_FLOAT_EQ(p.taaVarianceGamma, 1.25f);
    EXPECT_FLOAT_EQ(p.fxaaSubpixel, 0.75f);
    EXPECT_EQ(p.exposureEV, 0.0f);

    RenderQualitySettings q;
    EXPECT_EQ(Str(q.label.View()), "High");
    EXPECT_EQ(q.msaaSamples, 4u);
    EXPECT_EQ(q.antialiasing, AaMode::Off);
    // All five tier fields start at High, so one loop covers them; a tier field added to the
    // record has to be added to this list by hand.
    for (QualityTier tier : {q.shadows, q.ambientOcclusion, q.reflections, q.globalIllumination, q.bloom})
        EXPECT_EQ(tier, QualityTier::High);
    EXPECT_EQ(q.shadowDistanceMax, 0.0f);
    EXPECT_EQ(q.environmentResolution, ResolutionTier::High);
}

TEST(RenderRecords, InstancedMeshRevisionFollowsInstanceEdits)
{
    InstancedMeshComponent c;
    // A new component is not empty: it holds one instance, the identity matrix, and its revision
    // already stands at 1. All the numbers in the table below count on from there.
    ASSERT_EQ(c.InstanceCount(), 1u);
    const core::Float4x4 identity = core::Float4x4::Identity();
    // The comparison is bit for bit, so even a negative zero in the default matrix would fail it.
    EXPECT_EQ(std::memcmp(&c.instances[0], &identity, sizeof(core::Float4x4)), 0);
    EXPECT_EQ(c.instancesRevision, 1u);

    core::Float4x4 moved = core::Float4x4::Identity();
    moved.m[12] = 3.0f;
    struct Step
    {
        const char* what;
        // The lambdas capture nothing, so they convert to plain function pointers; whatever an
        // edit needs has to come in through the two parameters.
        void (*edit)(InstancedMeshComponent&, const core::Float4x4&);
        u32 revision;
        u32 count;
    };
    // The steps run in order on one component, so revision and count are running totals, and a row
    // put in the middle shifts the expectations of the rows behind it. The first three rows change
    // no instance and must leave the revision at 1: index 1 is already out of range while the
    // count is 1, index 9 is further out, and reserving changes capacity alone.
    const Step steps[] = {
        {"replace at the count", [](InstancedMeshComponent& i, const core::Float4x4& m) { i.SetInstance(1, m); }, 1, 1},
        {"replace past the count", [](InstancedMeshComponent& i, const core::Float4x4& m) { i.SetInstance(9, m); }, 1, 1},
        {"reserve", [](InstancedMeshComponent& i, const core::Float4x4&) { i.ReserveInstances(8); }, 1, 1},
        {"append", [](InstancedMeshComponent& i, const core::Float4x4& m) { i.AppendInstance(m); }, 2, 2},
        {"replace one", [](InstancedMeshComponent& i, const core::Float4x4& m) { i.SetInstance(0, m); }, 3, 2},
        {"replace all", [](InstancedMeshComponent& i, const core::Float4x4& m) {
             // Three matrices go in with one call, and that counts as one edit: the revision goes
             // from 3 to 4 while the count goes from 2 to 3. Clearing in the last row is one edit
             // as well, from 4 to 5.
             core::Float4x4 list[3] = {m, m, m};
             i.SetInstances(core::Span<const core::Float4x4>(list, 3));
         }, 4, 3},
        {"empty", [](InstancedMeshComponent& i, const core::Float4x4&) { i.ClearInstances(); }, 5, 0},
    };
    for (const Step& step : steps)
    {
        step.edit(c, moved);
        EXPECT_EQ(c.instancesRevision, step.revision) << step.what;
        EXPECT_EQ(c.InstanceCount(), step.count) << step.what;
    }
}

TEST(RenderRecords, CameraTargetCountsWhileItsTextureIsNotLoaded)
{
    CameraComponent camera;
    // An id alone makes the camera count as having a target. The object behind it is still null,
    // so code that asks HasTarget must be ready for Get to return nothing.
    camera.target.SetId(Id(7));
    EXPECT_TRUE(camera.HasTarget());
    EXPECT_EQ(camera.target.Get(), nullptr);
}

TEST(RenderRecords, MaterialSlotReplacement)
{
    core::Ref<MaterialAsset> a = core::MakeRef<MaterialAsset>(core::DefaultAllocator());
    core::Ref<MaterialAsset> b = core::MakeRef<MaterialAsset>(core::DefaultAllocator());
    MeshComponent mesh;
    mesh.materials.EmplaceBack(Id(1));
    mesh.materials.EmplaceBack(Id(2));
    // Setting slot 0 cuts the list down to that slot: of the ids 1 and 2 the first stays, now with
    // `a` as its object, and the second slot is gone.
    SetMaterialSlot0(mesh.materials, a);
    ASSERT_EQ(mesh.materials.Size(), 1u);
    EXPECT_EQ(mesh.materials[0].Id(), Id(1));
    EXPECT_EQ(mesh.materials[0].Get(), a.Get());

    core::Ref<MaterialAsset> both[] = {a, b};
    // The list takes the length of the span, one slot for each object. The added slot has an
    // object but no id, the reverse of the slots this test started with.
    SetMaterialInstances(mesh.materials, core::Span<const core::Ref<MaterialAsset>>(both, 2));
    ASSERT_EQ(mesh.materials.Size(), 2u);
    EXPECT_TRUE(mesh.materials[1].Id().IsNil());
    EXPECT_EQ(mesh.materials[1].Get(), b.Get());

    // Unlike SetMaterialSlot0, which kept the id of the slot it filled, this leaves one slot with
    // a nil id, so the object is all that names the material.
    SetSingleMaterialInstance(mesh.materials, b);
    ASSERT_EQ(mesh.materials.Size(), 1u);
    EXPECT_TRUE(mesh.materials[0].Id().IsNil());
    EXPECT_EQ(mesh.materials[0].Get(), b.Get());
}

TEST(RenderEnums, IdsWidthsAndConstants)
{
    RegisterRenderTypes();
    // The id is worked out here by hand, as the 64-bit FNV-1a hash of the full name, rather than
    // through core::TypeId. A change to the library's own hash would therefore show up, where
    // comparing it with itself would not.
    const char text[] = "rtti::engine::render::SkyMode";
    u64 hash = 0xcbf29ce484222325ull;
    // The bound i + 1 < sizeof(text) leaves out the terminating zero, which is part of the array
    // but not of the name.
    for (usize i = 0; i + 1 < sizeof(text); ++i)
        hash = (hash ^ static_cast<u8>(text[i])) * 0x100000001b3ull;
    const core::TypeInfo* sky = core::TypeInfoOf<SkyMode>();
    EXPECT_EQ(sky->id, hash);
    EXPECT_STREQ(sky->name, "SkyMode");
    EXPECT_STREQ(sky->nameSpace, "rtti::engine::render");

    struct Row
    {
        // `size` is the width of the enum in bytes, `constants` the number of named values and
        // `last` the name of the highest one.
        const core::TypeInfo* type;
        u32 size;
        u32 constants;
        const char* last;
    };
    const Row rows[] = {
        {core::TypeInfoOf<AaMode>(), 4, 3, "TAA"},
        {core::TypeInfoOf<AoMode>(), 4, 3, "SSAO"},
        {core::TypeInfoOf<CameraProjection>(), 4, 2, "Orthographic"},
        {core::TypeInfoOf<LightType>(), 4, 3, "Spot"},
        {core::TypeInfoOf<PoseAssignment>(), 1, 4, "Unison"},
        {core::TypeInfoOf<ProbeUpdateMode>(), 4, 3, "Manual"},
        {core::TypeInfoOf<QualityTier>(), 1, 4, "High"},
        {core::TypeInfoOf<ResolutionTier>(), 1, 3, "High"},
        {core::TypeInfoOf<SettingsSource>(), 1, 2, "Profile"},
        {core::TypeInfoOf<ShadowUpdateMode>(), 4, 2, "Static"},
        {core::TypeInfoOf<SkyMode>(), 4, 5, "Cubemap"},
        {core::TypeInfoOf<SpriteOrientation>(), 4, 4, "EntityOriented"},
        {core::TypeInfoOf<TonemapOperator>(), 4, 2, "AgX"},
    };
    // A second registration changes nothing.
    rtti::engine::render::RegisterRenderEnums();
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.type->name);
        EXPECT_EQ(row.type->size, row.size);
        // This has to be an ASSERT: the next two lines index the table with constants - 1, which
        // could lie outside it if the count were wrong.
        ASSERT_EQ(row.type->enumValueCount, row.constants);
        EXPECT_STREQ(row.type->enumValues[row.constants - 1].name, row.last);
        // The last value must equal the count less one, as for constants numbered from 0 without a
        // gap: SkyMode has 5, so Cubemap is 4.
        EXPECT_EQ(row.type->enumValues[row.constants - 1].value, static_cast<i64>(row.constants - 1));
        EXPECT_EQ(row.type->id, core::TypeId("rtti::engine::render", row.type->name));
    }
}

TEST(RenderEnums, StoredNumbersReadAsTheirOwnTables)
{
    LightComponent light;
    std::string text = XmlOf(light);
    std::string statics = Replace(text, "<u8 name=\"shadowUpdate\">0</u8>", "<u8 name=\"shadowUpdate\">1</u8>");
    // If the replacement found nothing, both texts would be equal and the read below would test an
    // unedited record. The stored element is a u8 although the enum takes four bytes in memory, so
    // a change in how it is written stops the test here.
    ASSERT_NE(statics, text);
    LightComponent read;
    EXPECT_EQ(ReadXml(statics, read), core::ErrorCode::Ok);
    EXPECT_EQ(read.shadowUpdate, ShadowUpdateMode::Static);

    ReflectionProbeComponent probe;
    text = XmlOf(probe);
    std::string realtime = Replace(text, "<u8 name=\"update\">0</u8>", "<u8 name=\"update\">1</u8>");
    ASSERT_NE(realtime, text);
    ReflectionProbeComponent probeRead;
    EXPECT_EQ(ReadXml(realtime, probeRead), core::ErrorCode::Ok);
    // The same stored 1 meant Static for the light above and means Realtime here. Each enum has a
    // numbering of its own, and a number moved from one to the other would change its meaning.
    EXPECT_EQ(probeRead.update, ProbeUpdateMode::Realtime);
}

TEST(RenderEnums, ValuesOutsideTheTableAreKeptAndRoundTrip)
{
    RenderQualitySettings q;
    RegisterRenderTypes();
    RenderQualitySource source;
    // The tier has four constants, 0 to 3, so 7 lies outside the table; the text replaced below
    // shows that it is written out as 7 all the same.
    source.settings.shadows = static_cast<QualityTier>(7);
    std::string text;
    {
        xml::XmlSerializer w(core::DefaultAllocator());
        source.Serialize(w);
        core::WideString out;
        w.WriteText(out);
        text = Str(out.View());
    }
    // A u32 300 stored for a one-byte tier keeps its low byte, 44.
    text = Replace(text, "<u32 name=\"shadows\">7</u32>", "<u32 name=\"shadows\">300</u32>");
    xml::Document document(core::DefaultAllocator());
    ASSERT_EQ(document.Parse(core::StringView(text.data(), text.size())), xml::ParseStatus::Ok);
    xml::XmlSerializer r(document);
    RenderQualitySource read;
    read.Serialize(r);
    ASSERT_EQ(r.Error(), core::ErrorCode::Ok);
    EXPECT_EQ(static_cast<u32>(read.settings.shadows), 44u);
    EXPECT_FALSE(IsKnown(read.settings.shadows));
    // Reading keeps the unknown 44, and it is up to the user of the value to replace it. KnownOr
    // does so with its second argument, here the default tier, High.
    EXPECT_EQ(KnownOr(read.settings.shadows, q.shadows), QualityTier::High);

    LightComponent light;
    // The three light types are 0 to 2. The 9 has to come back from the binary form as 9, neither
    // clamped nor refused.
    light.type = static_cast<LightType>(9);
    LightComponent back;
    EXPECT_EQ(RoundTrip(light, back, true), core::ErrorCode::Ok);
    EXPECT_EQ(static_cast<u32>(back.type), 9u);
    EXPECT_TRUE(IsKnown(LightType::Spot));
}

TEST(RenderRecords, RecordsRoundTripInBothEncodings)
{
    for (bool binary : {false, true})
    {
        SCOPED_TRACE(binary ? "binary" : "xml");
        InstancedMeshComponent in;
        in.mesh.SetId(Id(3));
        in.materials.EmplaceBack(Id(4));
        // The second slot is left empty on purpose: it must come back as an empty slot in its
        // place, since dropping it would shift the index of every material behind it.
        in.materials.EmplaceBack();
        core::Float4x4 m = core::Float4x4::Identity();
        m.m[13] = 2.5f;
        in.AppendInstance(m);
        // One tint, two pose indices and one clip stand beside two instances. The lists are stored
        // with lengths of their own, and reading does not fit them to the instance count.
        in.tints.PushBack(core::Color(0.5f, 0.25f, 0.125f, 1.0f));
        in.poseAssignment = PoseAssignment::Explicit;
        in.poseIndices.PushBack(5);
        in.poseIndices.PushBack(6);
        in.instanceClips.PushBack(8);
        in.visible = false;
        InstancedMeshComponent out;
        // The revision is taken before the read because a new component already stands at 1.
        // However many instances are read, the whole read must raise it by exactly one.
        u32 before = out.instancesRevision;
        ASSERT_EQ(RoundTrip(in, out, binary), core::ErrorCode::Ok);
        EXPECT_EQ(out.mesh.Id(), Id(3));
        ASSERT_EQ(out.materials.Size(), 2u);
        EXPECT_EQ(out.materials[0].Id(), Id(4));
        EXPECT_TRUE(out.materials[1].Id().IsNil());
        // `out` started with one default instance. Two after the read, and not three, shows that
        // the stored list replaces what was there.
        ASSERT_EQ(out.InstanceCount(), 2u);
        EXPECT_EQ(out.instances[1].m[13], 2.5f);
        ASSERT_EQ(out.tints.Size(), 1u);
        EXPECT_EQ(out.tints[0].g, 0.25f);
        EXPECT_EQ(out.poseAssignment, PoseAssignment::Explicit);
        ASSERT_EQ(out.poseIndices.Size(), 2u);
        EXPECT_EQ(out.poseIndices[1], 6u);
        ASSERT_EQ(out.instanceClips.Size(), 1u);
        EXPECT_FALSE(out.visible);
        EXPECT_EQ(out.instancesRevision, before + 1);

        SpriteComponent sprite;
        sprite.orientation = SpriteOrientation::EntityOriented;
        sprite.uvRect = core::Float4(0.25f, 0.5f, 0.75f, 1.0f);
        sprite.texture.SetId(Id(9));
        SpriteComponent spriteOut;
        ASSERT_EQ(RoundTrip(sprite, spriteOut, binary), core::ErrorCode::Ok);
        EXPECT_EQ(spriteOut.orientation, SpriteOrientation::EntityOriented);
        EXPECT_EQ(spriteOut.uvRect.x, 0.25f);
        EXPECT_EQ(spriteOut.texture.Id(), Id(9));
    }
}

TEST(RenderRecords, ArraysAppendAsTheyReadAndStopAtTheFirstFailure)
{
    InstancedMeshComponent in;
    for (int i = 0; i < 4; ++i)
        in.tints.PushBack(core::Color(0.1f * i, 0, 0, 1));
    std::string text = XmlOf(in);
    // The third tint loses its "g": reading stops there with two tints.
    usize third = text.find("name=\"tints\"");
    ASSERT_NE(third, std::string::npos);
    usize at = third;
    // Starting from the tints attribute, each search begins one character behind the last hit, so
    // three rounds land on the "g" of the third colour. Other colours in the record that come
    // before the tints are passed over.
    for (int i = 0; i < 3; ++i)
        at = text.find("<f32 name=\"g\">", at + 1);
    // 14 is the length of the element's opening tag, and the new tag is just as long, so nothing
    // else in the text moves. With "q" in place of "g" the expected field is not found.
    text.replace(at, 14, "<f32 name=\"q\">");
    InstancedMeshComponent out;
    // One old tint is put in first. Two at the end means the list was emptied before the read and
    // then took the two whole colours; without the emptying there would be three.
    out.tints.PushBack(core::Color());
    EXPECT_NE(ReadXml(text, out), core::ErrorCode::Ok);
    EXPECT_EQ(out.tints.Size(), 2u);

    // An empty list reads as empty; a huge stored count reserves nothing and fails on the data.
    InstancedMeshComponent empty;
    empty.tints.Clear();
    std::string emptyText = XmlOf(empty);
    InstancedMeshComponent emptyOut;
    emptyOut.tints.PushBack(core::Color());
    EXPECT_EQ(ReadXml(emptyText, emptyOut), core::ErrorCode::Ok);
    EXPECT_TRUE(emptyOut.tints.IsEmpty());

    // The count still fits a u32, but no elements follow it. A reader that reserved by the stored
    // count would ask for four billion colours; the capacity check below shows that it grows with
    // the data it finds.
    std::string huge = Replace(emptyText, "name=\"tints\" count=\"0\"", "name=\"tints\" count=\"4000000000\"");
    ASSERT_NE(huge, emptyText);
    InstancedMeshComponent hugeOut;
    EXPECT_NE(ReadXml(huge, hugeOut), core::ErrorCode::Ok);
    EXPECT_TRUE(hugeOut.tints.IsEmpty());
    EXPECT_LT(hugeOut.tints.Capacity(), 64u);
}

TEST(RenderRecords, ShortU32BlobIsAReadError)
{
    InstancedMeshComponent in;
    in.poseIndices.PushBack(1);
    in.poseIndices.PushBack(2);
    in.poseIndices.PushBack(3);
    core::MemoryStream memory;
    {
        core::BinarySerializer w(&memory, core::SerializeMode::Write);
        // The field function is called directly, without the component around it, so that the
        // bytes cut off below surely belong to this array.
        detail::FieldU32Array(w, "poseIndices", in.poseIndices);
    }
    struct Case
    {
        const char* what;
        usize cut;
        bool ok;
    };
    const Case cases[] = {{"whole", 0, true}, {"one byte short", 1, false}, {"a whole element short", 4, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        core::MemoryStream cut;
        // All but the last `cut` bytes are copied. Cutting 1 leaves the third number incomplete,
        // cutting 4 removes it whole, and both leave fewer bytes than the stored count asks for.
        cut.Write(memory.Data().Data(), memory.Data().Size() - c.cut);
        cut.Seek(0, core::SeekOrigin::Begin);
        core::BinarySerializer r(&cut, core::SerializeMode::Read);
        core::Array<u32> out;
        detail::FieldU32Array(r, "poseIndices", out);
        EXPECT_EQ(r.Ok(), c.ok);
        // A short block gives an empty array, not the two numbers that were still whole. This
        // differs from the tints above, which are read one by one and keep what came before the
        // failure.
        EXPECT_EQ(out.Size(), c.ok ? 3u : 0u);
    }
    // A stored count far beyond the bytes reserves nothing ahead.
    core::MemoryStream lying;
    // That many u32 values would take 4 GiB, while the stream holds eight bytes in all. The read
    // must fail without an attempt to make room for them.
    u32 count = 1u << 30;
    lying.Write(&count, 4);
    lying.Write(&count, 4);
    lying.Seek(0, core::SeekOrigin::Begin);
    core::BinarySerializer r(&lying, core::SerializeMode::Read);
    core::Array<u32> out;
    detail::FieldU32Array(r, "poseIndices", out);
    EXPECT_FALSE(r.Ok());
    EXPECT_TRUE(out.IsEmpty());
}

TEST(RenderRecords, TypeRecordsCarryTheDataVersions)
{
    RegisterRenderTypes();
    // `version` is the number the type writes, `oldest` the lowest it still reads. In this table
    // `older` is true exactly where the two differ, as for EnvironmentSettings with 6 and 4; a
    // version raised without support for old data has to raise both.
    struct Row
    {
        const char* name;
        const core::TypeInfo* type;
        u32 version;
        u32 oldest;
        bool older;
    };
    const Row rows[] = {
        {"CameraComponent", core::TypeInfoOf<CameraComponent>(), 2, 2, false},
        {"DecalComponent", core::TypeInfoOf<DecalComponent>(), 0, 0, false},
        {"InstanceMemberComponent", core::TypeInfoOf<InstanceMemberComponent>(), 1, 1, false},
        {"InstancedMeshComponent", core::TypeInfoOf<InstancedMeshComponent>(), 1, 1, false},
        {"LightComponent", core::TypeInfoOf<LightComponent>(), 1, 1, false},
        {"MeshComponent", core::TypeInfoOf<MeshComponent>(), 5, 5, false},
        {"ReflectionProbeComponent", core::TypeInfoOf<ReflectionProbeComponent>(), 1, 0, true},
        {"SpriteComponent", core::TypeInfoOf<SpriteComponent>(), 0, 0, false},
        {"EnvironmentSettings", core::TypeInfoOf<EnvironmentSettings>(), 6, 4, true},
        {"PostProcessSettings", core::TypeInfoOf<PostProcessSettings>(), 5, 3, true},
        {"RenderQualitySettings", core::TypeInfoOf<RenderQualitySettings>(), 1, 1, false},
        {"PostProcessProfileSource", core::TypeInfoOf<PostProcessProfileSource>(), 1, 0, true},
        {"EnvironmentProfileSource", core::TypeInfoOf<EnvironmentProfileSource>(), 0, 0, false},
        {"RenderQualitySource", core::TypeInfoOf<RenderQualitySource>(), 0, 0, false},
        {"EnvironmentProfile", core::TypeInfoOf<EnvironmentProfile>(), 0, 0, false},
        {"PostProcessProfile", core::TypeInfoOf<PostProcessProfile>(), 0, 0, false},
        {"RenderQualityLevel", core::TypeInfoOf<RenderQualityLevel>(), 0, 0, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_EQ(row.type->id, core::TypeId("rtti::engine::render", row.name));
        EXPECT_STREQ(row.type->nameSpace, "rtti::engine::render");
        // The id is checked twice: against the name in the row and against the strings the record
        // itself carries, so that a wrong name and a wrong id cannot cover for each other.
        EXPECT_EQ(row.type->id, core::TypeId(row.type->nameSpace, row.type->name));
        EXPECT_EQ(row.type->dataVersion, row.version);
        EXPECT_EQ(row.type->minDataVersion, row.oldest);
        EXPECT_EQ(row.type->acceptsOlderData, row.older);
    }
    // The profiles are objects, their sources serialisable documents.
    EXPECT_EQ(core::TypeInfoOf<EnvironmentProfile>()->base, core::TypeInfoOf<core::Object>());
    EXPECT_EQ(core::TypeInfoOf<PostProcessProfile>()->base, core::TypeInfoOf<core::Object>());
    EXPECT_EQ(core::TypeInfoOf<RenderQualityLevel>()->base, core::TypeInfoOf<core::Object>());
    EXPECT_EQ(core::TypeInfoOf<EnvironmentProfileSource>()->base, core::TypeInfoOf<core::ISerializable>());
    EXPECT_EQ(core::TypeInfoOf<PostProcessProfileSource>()->base, core::TypeInfoOf<core::ISerializable>());
    EXPECT_EQ(core::TypeInfoOf<RenderQualitySource>()->base, core::TypeInfoOf<core::ISerializable>());
}
