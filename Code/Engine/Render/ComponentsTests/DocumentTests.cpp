// Render components and settings in scene documents: both encodings, the golden text, and the
// data versions of stored settings and components.

#include "ComponentsTestSupport.h"

#include <cstdlib>

using namespace render;
using namespace rendertest;

namespace
{
    // A scene with one of every render component and non-default settings.
    std::unique_ptr<scene::Scene> FullScene()
    {
        auto scene = RenderScene("full");
        // The Guids are fixed because they end up in the golden text and the tests look the
        // entities up by them. A change to what this function builds makes the golden comparison
        // fail until the file is written again.
        scene::EntityHandle a = scene->CreateEntity(Id(0x101), "a");
        scene::EntityHandle b = scene->CreateEntity(Id(0x102), "b");
        MeshComponent& mesh = scene->GetSystem<MeshStorage>()->Add(a);
        mesh.mesh.SetId(Id(1));
        mesh.materials.EmplaceBack(Id(2));
        mesh.materials.EmplaceBack(Id(3));
        mesh.fade = 0.25f;
        mesh.forceLod = 2;
        InstancedMeshComponent& set = scene->GetSystem<InstancedMeshStorage>()->Add(b);
        set.mesh.SetId(Id(4));
        // The shifted matrix differs from identity, so a transform lost on the way would show in
        // the saved text.
        core::Float4x4 m = core::Float4x4::Identity();
        m.m[12] = 1.5f;
        set.AppendInstance(m);
        set.tints.PushBack(core::Color(0.5f, 0.5f, 0.5f, 1.0f));
        set.poseAssignment = PoseAssignment::Sequential;
        set.poseIndices.PushBack(3);
        set.instanceClips.PushBack(1);
        InstanceMemberComponent& member = scene->GetSystem<InstanceMemberStorage>()->Add(a);
        // This is the Guid of entity b, which carries the instanced mesh, so the documents also
        // hold a reference from one entity to another.
        member.instancedMesh.id = Id(0x102);
        member.clip = 2;
        SpriteComponent& sprite = scene->GetSystem<SpriteStorage>()->Add(b);
        sprite.texture.SetId(Id(5));
        sprite.orientation = SpriteOrientation::WorldAligned;
        DecalComponent& decal = scene->GetSystem<DecalStorage>()->Add(a);
        decal.size = core::Float3(2, 3, 4);
        CameraComponent& camera = scene->GetSystem<CameraStorage>()->Add(b);
        camera.projection = CameraProjection::Orthographic;
        camera.target.SetId(Id(6));
        camera.targetInterval = 3;
        LightComponent& light = scene->GetSystem<LightStorage>()->Add(a);
        light.type = LightType::Spot;
        light.shadowUpdate = ShadowUpdateMode::Static;
        light.castsShadows = true;
        ReflectionProbeComponent& probe = scene->GetSystem<ReflectionProbeStorage>()->Add(b);
        probe.priority = 7;
        probe.update = ProbeUpdateMode::Manual;
        EnvironmentSettings& environment = scene->GetSystem<EnvironmentSystem>()->OwnSettings();
        environment.skyMode = SkyMode::HDREquirect;
        environment.skyTexture.SetId(Id(8));
        environment.shadowDistance = 150.0f;
        environment.source = SettingsSource::Profile;
        environment.profile.SetId(Id(9));
        PostProcessSettings& post = scene->GetSystem<PostProcessSystem>()->OwnSettings();
        post.aoMode = AoMode::GTAO;
        post.gradingLut.SetId(Id(10));
        post.ssgiEnabled = true;
        post.profile.SetId(Id(11));
        return scene;
    }

    // Posts the aaMode key after "ssrIntensity".
    std::string WithAaMode(const std::string& text, u32 value)
    {
        // The new element goes right after the closing tag of the ssrIntensity value, as its
        // sibling; 6 is the length of that tag. The text has to contain that key.
        usize at = text.find("name=\"ssrIntensity\"");
        at = text.find("</f32>", at) + 6;
        return text.substr(0, at) + "<u32 name=\"aaMode\">" + std::to_string(value) + "</u32>" + text.substr(at);
    }

    // Counts the lines that contain the part, not its occurrences: a line holding it twice adds
    // one.
    int Count(const std::vector<std::string>& lines, const std::string& part)
    {
        int n = 0;
        for (const std::string& line : lines)
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
} // namespace

TEST(RenderDocuments, EveryComponentAndBothSettingsRoundTrip)
{
    auto original = FullScene();
    std::string text = SaveText(*original);
    std::string binary = SaveBinary(*original);
    // Both encodings go through the same Load, which is not told which one it gets.
    for (const std::string* bytes : {&text, &binary})
    {
        auto loaded = RenderScene("loaded");
        ASSERT_EQ(Load(*loaded, *bytes), core::ErrorCode::Ok);
        // Text is the common form for comparing, also for the scene read from binary. The loaded
        // scene starts under another name, so the texts can match only if the name is read back or
        // is not part of the text.
        EXPECT_EQ(SaveText(*loaded), text);
        scene::EntityHandle a = loaded->FindByGuid(Id(0x101));
        scene::EntityHandle b = loaded->FindByGuid(Id(0x102));
        // Handles are looked up again in the loaded scene, and the test stops here if one is
        // missing, since the lines below dereference the components found through them.
        ASSERT_TRUE(a.IsValid() && b.IsValid());
        // Equal texts would not reveal a field that is left out of both saves, so some values are
        // also checked directly.
        EXPECT_EQ(loaded->GetSystem<MeshStorage>()->Get(a)->forceLod, 2);
        EXPECT_EQ(loaded->GetSystem<InstancedMeshStorage>()->Get(b)->InstanceCount(), 2u);
        EXPECT_EQ(loaded->GetSystem<LightStorage>()->Get(a)->shadowUpdate, ShadowUpdateMode::Static);
        EXPECT_EQ(loaded->GetSystem<ReflectionProbeStorage>()->Get(b)->update, ProbeUpdateMode::Manual);
        EXPECT_EQ(loaded->GetSystem<EnvironmentSystem>()->OwnSettings().profile.Id(), Id(9));
        EXPECT_EQ(loaded->GetSystem<PostProcessSystem>()->OwnSettings().aoMode, AoMode::GTAO);
    }
    // Legacy keys are never written.
    EXPECT_EQ(text.find("aaMode"), std::string::npos);
    // This is a plain substring search, so a new key with "resolution" in its name would fail here
    // as well.
    EXPECT_EQ(text.find("resolution"), std::string::npos);
}

TEST(RenderDocuments, XmlToBinaryToXmlMatchesTheGoldenText)
{
    const std::string golden = ReadData("render_scene.xml");
    // With this environment variable set, the test replaces the golden file and skips its checks,
    // so a run that writes the file verifies nothing; a second run without the variable does.
    if (std::getenv("RENDER_WRITE_GOLDEN") != nullptr)
    {
        auto scene = FullScene();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement. Binary mode keeps the line ends as written, which the exact comparison needs.
        std::ofstream(DataPath("render_scene.xml"), std::ios::binary) << SaveText(*scene);
        GTEST_SKIP() << "golden text written";
    }
    // ReadData gives an empty string for a file it cannot open, so a missing golden file stops the
    // test here.
    ASSERT_FALSE(golden.empty());
    auto fromText = RenderScene("text");
    ASSERT_EQ(Load(*fromText, golden), core::ErrorCode::Ok);
    std::string binary = SaveBinary(*fromText);
    auto fromBinary = RenderScene("binary");
    ASSERT_EQ(Load(*fromBinary, binary), core::ErrorCode::Ok);
    // Text to scene to binary to scene to text has to return the same bytes, so a value lost in
    // either encoding shows up here.
    EXPECT_EQ(SaveText(*fromBinary), golden);
    auto built = FullScene();
    // Comparing a freshly built scene catches what the chain above cannot: a golden file that is
    // consistent in itself but no longer matches what FullScene builds and the writer produces.
    EXPECT_EQ(SaveText(*built), golden);
}

TEST(RenderDocuments, EnvironmentVersions)
{
    auto source = RenderScene();
    EnvironmentSettings& written = source->GetSystem<EnvironmentSystem>()->OwnSettings();
    // The shadow values differ from the 300, 0.5 and 40 expected for old versions, so a stored
    // value that was read cannot be mistaken for one that was not.
    written.shadowDistance = 10.0f;
    written.shadowCascadeSplit = 0.9f;
    written.shadowFadeDistance = 3.0f;
    written.source = SettingsSource::Profile;
    written.profile.SetId(Id(4));
    written.turbidity = 7.0f;
    // The text is stored at version 6, the number WithVersion searches for below. When the
    // settings' version is raised, that number and the cases have to follow, as otherwise nothing
    // is replaced.
    std::string text = WriteSettings(*source->GetSystem<EnvironmentSystem>());

    struct Case
    {
        u32 version;
        core::ErrorCode error;
        f32 shadowDistance;
        f32 split;
        f32 fade;
        SettingsSource sourceRead;
        bool profile;
    };
    // Each step back loses something: version 5 still gives the shadow values but not the source
    // and profile, version 4 gives neither, and version 3 is refused with an error. The stored
    // text holds all the values in every case, so the version number alone makes the difference.
    const Case cases[] = {
        {6, core::ErrorCode::Ok, 10.0f, 0.9f, 3.0f, SettingsSource::Profile, true},
        {5, core::ErrorCode::Ok, 10.0f, 0.9f, 3.0f, SettingsSource::Scene, false},
        {4, core::ErrorCode::Ok, 300.0f, 0.5f, 40.0f, SettingsSource::Scene, false},
        {3, core::ErrorCode::NotSupported, 300.0f, 0.5f, 40.0f, SettingsSource::Scene, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        // A new system for each case keeps values read by the previous one from hiding a field
        // that was not read.
        EnvironmentSystem fresh;
        EXPECT_EQ(ReadSettings(fresh, WithVersion(text, 6, c.version)), c.error);
        EnvironmentSettings& read = fresh.OwnSettings();
        if (c.error == core::ErrorCode::Ok)
        {
            // Turbidity is expected from every accepted version, which shows that an old record is
            // still read apart from the fields it ignores.
            EXPECT_EQ(read.turbidity, 7.0f);
        }
        EXPECT_EQ(read.shadowDistance, c.shadowDistance);
        EXPECT_EQ(read.shadowCascadeSplit, c.split);
        EXPECT_EQ(read.shadowFadeDistance, c.fade);
        EXPECT_EQ(read.source, c.sourceRead);
        // Compares two booleans, so a profile that is read when it should be ignored fails just
        // like one that is missing.
        EXPECT_EQ(read.profile.Id() == Id(4), c.profile);
    }
}

TEST(RenderDocuments, PostProcessVersionsAndTheLegacyAntialiasing)
{
    auto source = RenderScene();
    PostProcessSettings& written = source->GetSystem<PostProcessSystem>()->OwnSettings();
    written.source = SettingsSource::Profile;
    written.profile.SetId(Id(4));
    written.fxaaSubpixel = 0.5f;
    std::string text = WriteSettings(*source->GetSystem<PostProcessSystem>());
    // The writer no longer emits the key, which is why WithAaMode has to insert it by hand.
    EXPECT_EQ(text.find("aaMode"), std::string::npos);

    // The expected line starts with the category because LogCapture joins category and message
    // with a colon. The mode's name goes between the two parts.
    const std::string warning = "Render: post settings saved with antialiasing ";
    const std::string tail = ": antialiasing is the quality level's now (a Render Quality's `antialiasing`); set it there";
    struct Case
    {
        u32 version;
        u32 aaMode;
        const char* named; // null: no warning
        bool profileRead;
    };
    // Below version 5 a nonzero mode gives a warning: 2 is named TAA, while 1 and even 7 are named
    // FXAA; 0 stays silent. At version 5 the key is ignored without a word. The profile is read
    // from version 4 on, independently of the warning.
    const Case cases[] = {
        {3, 2, "TAA", false}, {3, 1, "FXAA", false}, {3, 7, "FXAA", false}, {3, 0, nullptr, false},
        {4, 2, "TAA", true},  {5, 2, nullptr, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "version " << c.version << " aaMode " << c.aaMode);
        PostProcessSystem fresh;
        // Must exist before the read to see its lines. It is destroyed at the end of each case,
        // which removes the sink and keeps the counts of the cases apart.
        LogCapture log;
        EXPECT_EQ(ReadSettings(fresh, WithAaMode(WithVersion(text, 5, c.version), c.aaMode)), core::ErrorCode::Ok);
        EXPECT_EQ(fresh.OwnSettings().fxaaSubpixel, 0.5f);
        EXPECT_EQ(fresh.OwnSettings().profile.Id() == Id(4), c.profileRead);
        if (c.named == nullptr)
            EXPECT_EQ(Count(log.lines, "antialiasing"), 0);
        else
        {
            // The first check demands a single line on the subject and the next its exact wording,
            // so a second, differently worded message would also fail.
            ASSERT_EQ(Count(log.lines, "antialiasing"), 1);
            EXPECT_EQ(Count(log.lines, warning + c.named + tail), 1);
            for (usize i = 0; i < log.lines.size(); ++i)
            {
                const bool warned = log.lines[i].find("antialiasing") != std::string::npos;
                // Lines on other subjects may have any level; those that mention antialiasing must
                // be warnings.
                EXPECT_TRUE(!warned || log.levels[i] == core::LogLevel::Warning) << log.lines[i];
            }
        }
    }
    PostProcessSystem old;
    EXPECT_EQ(ReadSettings(old, WithVersion(text, 5, 2)), core::ErrorCode::NotSupported);
}

TEST(RenderDocuments, ComponentVersions)
{
    auto scene = RenderScene();
    scene::EntityHandle e = scene->CreateEntity(Id(0x200), "e");
    ReflectionProbeComponent& probe = scene->GetSystem<ReflectionProbeStorage>()->Add(e);
    probe.priority = 9;
    probe.intensity = 2.0f;
    scene->GetSystem<CameraStorage>()->Add(e).farZ = 50.0f;
    std::string text = SaveText(*scene);

    // Version 0 probe data with its capture resolution: read and dropped.
    u64 probeId = core::TypeInfoOf<ReflectionProbeComponent>()->id;
    // The type id marks where the probe's record starts. Several components store a version, and
    // WithVersion would change every match in the document, so the edit is made by position.
    std::string probeVersion = "<u64 name=\"type\">" + std::to_string(probeId) + "</u64>\n";
    usize at = text.find(probeVersion);
    ASSERT_NE(at, std::string::npos);
    usize versionAt = text.find("name=\"version\">1<", at);
    ASSERT_NE(versionAt, std::string::npos);
    std::string old = text;
    // Both strings have 17 characters, so the positions found in the original text stay valid in
    // the edited copy.
    old.replace(versionAt, 17, "name=\"version\">0<");
    // Searching from the probe's version on skips any intensity stored earlier in the document.
    usize intensityAt = old.find("name=\"intensity\"", versionAt);
    usize insertAt = old.find("</f32>", intensityAt) + 6;
    old.insert(insertAt, "<u32 name=\"resolution\">256</u32>");
    auto loaded = RenderScene();
    EXPECT_EQ(Load(*loaded, old), core::ErrorCode::Ok);
    scene::EntityHandle le = loaded->FindByGuid(Id(0x200));
    ASSERT_NE(loaded->GetSystem<ReflectionProbeStorage>()->Get(le), nullptr);
    EXPECT_EQ(loaded->GetSystem<ReflectionProbeStorage>()->Get(le)->priority, 9u);
    // The dropped key was inserted right after this value; reading both it and the priority shows
    // that the extra element did not disturb the rest of the record.
    EXPECT_EQ(loaded->GetSystem<ReflectionProbeStorage>()->Get(le)->intensity, 2.0f);

    // Camera data of version 1 is refused.
    u64 cameraId = core::TypeInfoOf<CameraComponent>()->id;
    std::string cameraVersion = "<u64 name=\"type\">" + std::to_string(cameraId) + "</u64>\n";
    at = text.find(cameraVersion);
    ASSERT_NE(at, std::string::npos);
    versionAt = text.find("name=\"version\">2<", at);
    // Starts again from the unedited text, so the probe is at its current version and the camera's
    // version is the one thing that can cause the refusal.
    std::string camera = text;
    camera.replace(versionAt, 17, "name=\"version\">1<");
    auto refused = RenderScene();
    // One component with an unsupported version is enough to make the load of the whole scene
    // report an error.
    EXPECT_EQ(Load(*refused, camera), core::ErrorCode::NotSupported);
}
