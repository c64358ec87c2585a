// The settings object: quality levels, window text, plugin lookup and its reflection.
#include "Core/Math/Vector.h"
#include "Core/Reflection/Variant.h"
#include "Project/ProjectSettings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

using core::Guid;
using project::ProjectSettings;

namespace
{
    // Checks ProjectSettings purely in memory. The first tests set fields directly and call the
    // object's own queries: which quality level applies, how the window is described, whether the
    // render size is fixed, which plugin has a given id. The later ones go through the type record
    // instead, where FindProperty looks up a property by name, and check its attributes and the
    // conversions made when a value is set. The tests share only constants, and each one that
    // needs a settings object builds its own.
    std::string Text(core::StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    // The high halves all differ, so printing just that half in a failure message is enough to
    // tell the ids apart. D is never put into a level list and serves as the unknown id.
    const Guid A(1, 1), B(2, 2), C(3, 3), D(4, 4);

    struct QualityCase
    {
        std::vector<Guid> levels;
        Guid defaultLevel;
        Guid requested;
        Guid expected;
    };

    // The requested id wins if it is in the list, then the default if it is in the list, then the
    // last level. With levels A, B, C and D requested, D isn't found and no default is set, so the
    // answer is C. An empty list gives nil even when an id is requested, so callers have to handle
    // nil.
    TEST(ProjectSettingsTest, ResolveQualityLevelTable)
    {
        const QualityCase cases[] = {
            {{A, B, C}, Guid(), Guid(), C}, {{A, B, C}, Guid(), B, B}, {{A, B, C}, Guid(), D, C},
            {{A, B}, A, Guid(), A},         {{A, B}, D, Guid(), B},    {{A, B}, A, B, B},
            {{}, A, Guid(), Guid()},        {{}, Guid(), A, Guid()},
        };
        for (const QualityCase& c : cases)
        {
            ProjectSettings settings;
            for (const Guid& level : c.levels)
                settings.qualityLevelIds.PushBack(level);
            settings.defaultQualityId = c.defaultLevel;
            EXPECT_EQ(settings.ResolveQualityLevel(c.requested), c.expected)
                << c.levels.size() << " levels, default " << c.defaultLevel.high << ", requested " << c.requested.high;
        }
        ProjectSettings settings;
        // The two ids that must not be found each differ from the stored one in a single half, so
        // both halves have to be compared.
        settings.qualityLevelIds.PushBack(Guid(1, 2));
        EXPECT_TRUE(settings.HasQualityLevel(Guid(1, 2)));
        EXPECT_FALSE(settings.HasQualityLevel(Guid(1, 3)));
        EXPECT_FALSE(settings.HasQualityLevel(Guid(2, 2)));
    }

    // The escaped bytes are the multiplication sign in UTF-8. Borderless leaves the stored width
    // and height out of the text but doesn't reset them: the check after it prints 1920 and 1080
    // again.
    TEST(ProjectSettingsTest, DescribeWindow)
    {
        ProjectSettings settings;
        EXPECT_EQ(Text(settings.DescribeWindow()), "1280 \xc3\x97 720, windowed");
        settings.windowMode = project::WindowMode::Fullscreen;
        settings.windowWidth = 1920;
        settings.windowHeight = 1080;
        EXPECT_EQ(Text(settings.DescribeWindow()), "1920 \xc3\x97 1080, fullscreen");
        settings.windowMode = project::WindowMode::Borderless;
        EXPECT_EQ(Text(settings.DescribeWindow()), "borderless, the display's size");
        // Loading a file keeps an unknown mode as stored, so such a value can get here; it is
        // described as windowed.
        settings.windowMode = static_cast<project::WindowMode>(7);
        EXPECT_EQ(Text(settings.DescribeWindow()), "1920 \xc3\x97 1080, windowed");
    }

    // A side left at its default counts as unset, so a width of 1920 alone doesn't fix the render
    // size.
    TEST(ProjectSettingsTest, FixedRenderSizeNeedsBothSides)
    {
        ProjectSettings settings;
        settings.renderWidth = 1920;
        EXPECT_FALSE(settings.HasFixedRenderSize());
        settings.renderHeight = 1080;
        EXPECT_TRUE(settings.HasFixedRenderSize());
    }

    // The whole id has to match: water isn't confused with water_sim, and the prefix wate finds
    // nothing.
    TEST(ProjectSettingsTest, FindPluginIsCaseSensitive)
    {
        ProjectSettings settings;
        settings.plugins.EmplaceBack().id = core::StringView("water");
        settings.plugins.EmplaceBack().id = core::StringView("water_sim");
        ASSERT_NE(settings.FindPlugin("water"), nullptr);
        // The result points at the element in the array, not at a copy, so it can go stale when
        // the plugin list changes.
        EXPECT_EQ(settings.FindPlugin("water"), &settings.plugins[0]);
        EXPECT_EQ(settings.FindPlugin("Water"), nullptr);
        EXPECT_EQ(settings.FindPlugin("wate"), nullptr);
    }

    // Paths follow the ids, so a path whose id is nil is cleared: startupScript goes from stale to
    // empty. The resolver answers ? for ids other than A, so the empty string also shows that no
    // such answer is stored for a nil id.
    TEST(ProjectSettingsTest, UpdatePathsFromIds)
    {
        ProjectSettings settings;
        settings.defaultSceneId = A;
        settings.startupScript = core::StringView("stale");
        settings.UpdatePathsFromIds(
            [](Guid id) { return id == A ? core::WideString("Scenes/A.scene") : core::WideString("?"); });
        EXPECT_EQ(Text(settings.defaultScene), "Scenes/A.scene");
        EXPECT_EQ(Text(settings.startupScript), "");
    }

    // Names are compared exactly. Null means that the type has no such property, so a caller that
    // goes on to use the result has to check it first.
    const core::PropertyInfo* FindProperty(const core::TypeInfo& type, const char* name)
    {
        for (u32 i = 0; i < type.propertyCount; ++i)
        {
            if (std::strcmp(type.properties[i].name, name) == 0)
                return &type.properties[i];
        }
        return nullptr;
    }

    TEST(ProjectSettingsTest, TypeRecord)
    {
        const core::TypeInfo* type = core::TypeInfoOf<ProjectSettings>();
        EXPECT_STREQ(type->name, "ProjectSettings");
        EXPECT_STREQ(type->nameSpace, "rtti::engine::project");
        EXPECT_EQ(type->id, core::TypeId("rtti::engine::project", "ProjectSettings"));
        EXPECT_EQ(type->base, core::TypeInfoOf<core::ISerializable>());
        // These limits belong with the file tests, where versions 8 and 13 are refused; raising
        // one means changing the expectations there too.
        EXPECT_EQ(type->dataVersion, 12u);
        EXPECT_EQ(type->minDataVersion, 9u);
        EXPECT_TRUE(type->acceptsOlderData);
        ASSERT_EQ(type->propertyCount, 19u);
        EXPECT_STREQ(type->properties[0].name, "name");
        EXPECT_STREQ(type->properties[18].name, "defaultQualityId");
        // Both members are read from the project file but aren't reflected, so code that walks the
        // properties doesn't meet them.
        EXPECT_EQ(FindProperty(*type, "plugins"), nullptr);
        EXPECT_EQ(FindProperty(*type, "engineVersion"), nullptr);

        const core::TypeInfo* windowMode = core::TypeInfoOf<project::WindowMode>();
        EXPECT_STREQ(windowMode->name, "WindowMode");
        EXPECT_STREQ(windowMode->nameSpace, "rtti::engine::project");
        // One byte is all the enum can hold, which decides what becomes of larger numbers set
        // through reflection.
        EXPECT_EQ(windowMode->size, 1u);
        ASSERT_EQ(windowMode->enumValueCount, 3u);
        EXPECT_STREQ(windowMode->enumValues[2].name, "Borderless");
        EXPECT_EQ(windowMode->enumValues[2].value, 2);
        EXPECT_STREQ(core::TypeInfoOf<core::FitMode>()->name, "FitMode");
    }

    TEST(ProjectSettingsTest, AttributesReadBackThroughTheTypeRecord)
    {
        const core::TypeInfo* type = core::TypeInfoOf<ProjectSettings>();
        const core::PropertyInfo* scene = FindProperty(*type, "defaultSceneId");
        ASSERT_NE(scene, nullptr);
        const char* names[] = {"label", "category", "assetType", "emptyText", "summary"};
        const char* values[] = {"Default scene", "Startup", "SceneDocument", "(none)", "Default scene"};
        // The loop below indexes five attributes, so a smaller count has to end the test here.
        ASSERT_EQ(scene->attributeCount, 5u);
        for (u32 i = 0; i < 5; ++i)
        {
            EXPECT_STREQ(scene->attributes[i].name, names[i]);
            // TryGet gives null when the variant holds another type, so the stored type is checked
            // before the text is read.
            const core::WideString* text = scene->attributes[i].value.TryGet<core::WideString>();
            ASSERT_NE(text, nullptr) << names[i];
            EXPECT_EQ(Text(*text), values[i]);
        }

        const core::PropertyInfo* width = FindProperty(*type, "windowWidth");
        ASSERT_NE(width, nullptr);
        ASSERT_EQ(width->attributeCount, 3u);
        EXPECT_STREQ(width->attributes[2].name, "range");
        const core::Float4* range = width->attributes[2].value.TryGet<core::Float4>();
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->x, 1.0f);
        EXPECT_EQ(range->y, 16384.0f);
        EXPECT_EQ(range->z, 1.0f);
        EXPECT_EQ(range->w, 0.0f);

        const core::PropertyInfo* layout = FindProperty(*type, "defaultBusLayoutId");
        ASSERT_NE(layout, nullptr);
        // One fewer than defaultSceneId has, as this property carries no summary.
        EXPECT_EQ(layout->attributeCount, 4u);
    }

    // The editor hints of every reflected property, in the order they are attached; a range is
    // {minimum, maximum, step 1, 0} and comes last.
    TEST(ProjectSettingsTest, EveryPropertyCarriesItsHints)
    {
        struct Row
        {
            const char* property;
            std::vector<std::pair<const char*, const char*>> texts;
            // This can't tell whether there is a range, because the one for renderWidth starts at
            // 0; only rangeMax decides.
            float rangeMin;
            float rangeMax; // both 0: no range
        };
        // Rows stand in the order of the reflected properties, because the loop pairs them by
        // index; a new property needs its row at the same position. Render sizes may go down to 0,
        // which leaves the size unfixed, while window sizes start at 1.
        const Row rows[] = {
            {"name", {{"label", "Name"}, {"category", "General"}}, 0, 0},
            {"defaultSceneId",
             {{"label", "Default scene"}, {"category", "Startup"}, {"assetType", "SceneDocument"}, {"emptyText", "(none)"},
              {"summary", "Default scene"}},
             0, 0},
            {"startupScriptId",
             {{"label", "Startup script"}, {"category", "Startup"}, {"assetType", "ScriptClassAsset"}, {"emptyText", "(none)"},
              {"summary", "Startup script"}},
             0, 0},
            {"defaultInputMapId",
             {{"label", "Default input map"}, {"category", "Startup"}, {"assetType", "InputMapAsset"}, {"emptyText", "(none)"},
              {"summary", "Input map"}},
             0, 0},
            {"defaultBusLayoutId",
             {{"label", "Default bus layout"}, {"category", "Audio"}, {"assetType", "AudioBusLayoutAsset"},
              {"emptyText", "(built-in)"}},
             0, 0},
            {"defaultUiFontId",
             {{"label", "Default UI font"}, {"category", "UI"}, {"assetType", "FontAsset"}, {"emptyText", "(built-in)"},
              {"summary", "UI font"}},
             0, 0},
            {"uiFontIds", {{"label", "Other UI fonts"}, {"category", "UI"}, {"assetType", "FontAsset"}, {"emptyText", "(none)"}}, 0, 0},
            {"guiStyleSheetIds",
             {{"label", "GUI sheets"}, {"category", "UI"}, {"assetType", "GuiStyleSheetAsset"}, {"emptyText", "(none)"}},
             0, 0},
            {"guiLoadingDocumentId",
             {{"label", "Loading screen"}, {"category", "Startup"}, {"assetType", "GuiDocumentAsset"}, {"emptyText", "(built-in)"}},
             0, 0},
            {"renderWidth", {{"label", "Render width"}, {"category", "Display"}}, 0, 16384},
            {"renderHeight", {{"label", "Render height"}, {"category", "Display"}}, 0, 16384},
            {"renderFit", {{"label", "Render fit"}, {"category", "Display"}}, 0, 0},
            {"windowWidth", {{"label", "Window width"}, {"category", "Display"}}, 1, 16384},
            {"windowHeight", {{"label", "Window height"}, {"category", "Display"}}, 1, 16384},
            {"windowMode", {{"label", "Window mode"}, {"category", "Display"}}, 0, 0},
            {"windowResizable", {{"label", "Window resizable"}, {"category", "Display"}}, 0, 0},
            {"orientation", {{"label", "Orientation"}, {"category", "Display"}}, 0, 0},
            {"qualityLevelIds",
             {{"label", "Quality levels"}, {"category", "Quality"}, {"assetType", "RenderQualityAsset"}, {"emptyText", "(none)"}},
             0, 0},
            {"defaultQualityId",
             {{"label", "Default quality"}, {"category", "Quality"}, {"assetType", "RenderQualityAsset"},
              {"emptyText", "(the last level)"}},
             0, 0},
        };
        const core::TypeInfo* type = core::TypeInfoOf<ProjectSettings>();
        // The loop runs to the property count and uses it to index rows, so the two have to agree
        // first.
        ASSERT_EQ(type->propertyCount, std::size(rows));
        for (u32 p = 0; p < type->propertyCount; ++p)
        {
            const Row& row = rows[p];
            const core::PropertyInfo& property = type->properties[p];
            SCOPED_TRACE(row.property);
            EXPECT_STREQ(property.name, row.property);
            bool ranged = row.rangeMax != 0;
            // windowWidth has two texts and a range, which makes 3 attributes; name has two texts
            // and no range, which makes 2.
            ASSERT_EQ(property.attributeCount, row.texts.size() + (ranged ? 1u : 0u));
            for (usize i = 0; i < row.texts.size(); ++i)
            {
                EXPECT_STREQ(property.attributes[i].name, row.texts[i].first);
                const core::WideString* text = property.attributes[i].value.TryGet<core::WideString>();
                ASSERT_NE(text, nullptr) << row.texts[i].first;
                EXPECT_EQ(Text(*text), row.texts[i].second);
            }
            if (!ranged)
                continue;
            // The range follows the texts, so its index equals their number: 2 for renderWidth.
            EXPECT_STREQ(property.attributes[row.texts.size()].name, "range");
            const core::Float4* range = property.attributes[row.texts.size()].value.TryGet<core::Float4>();
            ASSERT_NE(range, nullptr);
            EXPECT_EQ(range->x, row.rangeMin);
            EXPECT_EQ(range->y, row.rangeMax);
            EXPECT_EQ(range->z, 1.0f);
            EXPECT_EQ(range->w, 0.0f);
        }
    }

    TEST(ProjectSettingsTest, EnumPropertiesTakeNumbersButNotBools)
    {
        const core::TypeInfo* type = core::TypeInfoOf<ProjectSettings>();
        ProjectSettings settings;
        // Refers to the local object, so what Set does through it can be read back from settings
        // directly.
        core::ObjectRef self(&settings, type);

        const core::PropertyInfo* fit = FindProperty(*type, "renderFit");
        ASSERT_NE(fit, nullptr);
        EXPECT_EQ(fit->Set(self, core::Variant(2.9)), core::ErrorCode::Ok);
        EXPECT_EQ(settings.renderFit, core::FitMode::Crop);
        // A bool is refused although C++ would convert it to a number, and the refusal leaves the
        // field as it was.
        EXPECT_EQ(fit->Set(self, core::Variant(true)), core::ErrorCode::InvalidArgument);
        EXPECT_EQ(settings.renderFit, core::FitMode::Crop);
        EXPECT_EQ(fit->Set(self, core::Variant(core::FitMode::Stretch)), core::ErrorCode::Ok);
        EXPECT_EQ(settings.renderFit, core::FitMode::Stretch);

        const core::PropertyInfo* mode = FindProperty(*type, "windowMode");
        ASSERT_NE(mode, nullptr);
        // 0x102 is 258, and only its low byte fits the one-byte enum; that byte is 2, which is
        // Borderless. The call still returns Ok, so the result code doesn't tell that the number
        // was cut.
        EXPECT_EQ(mode->Set(self, core::Variant(static_cast<i64>(0x102))), core::ErrorCode::Ok);
        EXPECT_EQ(settings.windowMode, project::WindowMode::Borderless);

        const core::PropertyInfo* fonts = FindProperty(*type, "uiFontIds");
        ASSERT_NE(fonts, nullptr);
        core::Array<Guid> ids;
        ids.PushBack(A);
        ids.PushBack(B);
        EXPECT_EQ(fonts->Set(self, core::Variant(ids)), core::ErrorCode::Ok);
        ASSERT_EQ(settings.uiFontIds.Size(), 2u);
        core::Variant got;
        fonts->Get(got, self);
        ASSERT_NE(got.TryGet<core::Array<Guid>>(), nullptr);
        EXPECT_EQ(got.TryGet<core::Array<Guid>>()->Size(), 2u);
        // A single id isn't turned into a list of one; the variant has to hold the array type
        // itself.
        EXPECT_EQ(fonts->Set(self, core::Variant(A)), core::ErrorCode::InvalidArgument);

        const core::PropertyInfo* name = FindProperty(*type, "name");
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(name->Set(self, core::Variant(core::WideString("Racer"))), core::ErrorCode::Ok);
        EXPECT_EQ(Text(settings.name), "Racer");
    }
} // namespace
