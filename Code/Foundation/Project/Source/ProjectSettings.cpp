/*
 * Moves ProjectSettings into and out of its XML project file, describes its properties for the
 * editor and answers small queries on it. ReadProjectSettings and WriteProjectSettings pass the
 * object to the versioned XML helpers, with Serialize as the one routine for both directions.
 * Serialize also brings files of versions 9 to 11 forward: it takes their old keys and, once the
 * plugin list is read, turns a nativeModule path into a plugin entry through
 * PluginEntryFromModulePath and PluginIdFromName.
 */
#include "Project/ProjectSettings.h"

#include "Core/FileSystem/FileSystem.h"
#include "Core/IO/Stream.h"
#include "Core/Math/Vector.h"
#include "Core/Reflection/CoreTypes.h"
#include "Plugins/StoredArrays.h"
#include "Plugins/VersionedXml.h"
#include "Serialization/Serializer.h"

namespace project
{
    namespace
    {
        constexpr const char* kNamespace = "rtti::engine::project";

        const core::TypeInfo* DescribeWindowMode()
        {
            const core::TypeInfo* type = core::DescribeEnum<WindowMode>(kNamespace, "WindowMode", [](core::EnumBuilder& e) {
                e.Value("Windowed", WindowMode::Windowed)
                    .Value("Fullscreen", WindowMode::Fullscreen)
                    .Value("Borderless", WindowMode::Borderless);
            });
            core::RegisterType<WindowMode>(core::kRuntimeOwnerId);
            return type;
        }

        // Editor hints of one property, attached in this order; empty texts are left out.
        struct Hints
        {
            // Label and category are needed for each property; the others may stay null. The
            // values are given by position, so a summary can be set only after an asset type and
            // an empty text.
            const char* label;
            const char* category;
            const char* assetType = nullptr;
            const char* emptyText = nullptr;
            const char* summary = nullptr;
        };

        // No property is named here, so the call has to come directly after the Property call it
        // belongs to.
        void Attach(core::TypeBuilder<ProjectSettings>& type, const Hints& hints)
        {
            type.Attribute("label", WideString(StringView(hints.label)));
            type.Attribute("category", WideString(StringView(hints.category)));
            if (hints.assetType != nullptr)
                type.Attribute("assetType", WideString(StringView(hints.assetType)));
            if (hints.emptyText != nullptr)
                type.Attribute("emptyText", WideString(StringView(hints.emptyText)));
            if (hints.summary != nullptr)
                type.Attribute("summary", WideString(StringView(hints.summary)));
        }

        // An editor hint that Serialize does not consult. Render sizes start at 0 because zero
        // means no fixed size, while window sizes start at 1.
        void Range(core::TypeBuilder<ProjectSettings>& type, f32 minimum, f32 maximum)
        {
            type.Attribute("range", core::Float4(minimum, maximum, 1.0f, 0.0f));
        }

        // Also accepts the underscore. The comparisons are plain ASCII, so no byte of a multi-byte
        // UTF-8 character passes.
        bool IsLowerOrDigit(char c)
        {
            return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        }
    } // namespace

    // Lists what the editor shows, which is less than the file holds: engineVersion, defaultScene,
    // startupScript, plugins and renderMsaaSamples are handled in Serialize but not described
    // here. A new setting needs a line in both places if it is to be edited and saved.
    void ProjectSettings::DescribeType(core::TypeBuilder<ProjectSettings>& type)
    {
        rtti::core::EnsureTypesRegistered();
        // The static makes the enum's description and registration run once, however often this
        // function is called, and before the windowMode property is described.
        static const core::TypeInfo* const windowMode = DescribeWindowMode();
        static_cast<void>(windowMode);

        using P = ProjectSettings;
        type.Base<core::ISerializable>().DataVersion(kDataVersion, kOldestDataVersion, true);
        type.Property<&P::name>("name");
        Attach(type, {"Name", "General"});
        type.Property<&P::defaultSceneId>("defaultSceneId");
        Attach(type, {"Default scene", "Startup", "SceneDocument", "(none)", "Default scene"});
        type.Property<&P::startupScriptId>("startupScriptId");
        Attach(type, {"Startup script", "Startup", "ScriptClassAsset", "(none)", "Startup script"});
        type.Property<&P::defaultInputMapId>("defaultInputMapId");
        Attach(type, {"Default input map", "Startup", "InputMapAsset", "(none)", "Input map"});
        type.Property<&P::defaultBusLayoutId>("defaultBusLayoutId");
        Attach(type, {"Default bus layout", "Audio", "AudioBusLayoutAsset", "(built-in)"});
        type.Property<&P::defaultUiFontId>("defaultUiFontId");
        Attach(type, {"Default UI font", "UI", "FontAsset", "(built-in)", "UI font"});
        type.Property<&P::uiFontIds>("uiFontIds");
        Attach(type, {"Other UI fonts", "UI", "FontAsset", "(none)"});
        type.Property<&P::guiStyleSheetIds>("guiStyleSheetIds");
        Attach(type, {"GUI sheets", "UI", "GuiStyleSheetAsset", "(none)"});
        type.Property<&P::guiLoadingDocumentId>("guiLoadingDocumentId");
        Attach(type, {"Loading screen", "Startup", "GuiDocumentAsset", "(built-in)"});
        type.Property<&P::renderWidth>("renderWidth");
        Attach(type, {"Render width", "Display"});
        Range(type, 0.0f, 16384.0f);
        type.Property<&P::renderHeight>("renderHeight");
        Attach(type, {"Render height", "Display"});
        Range(type, 0.0f, 16384.0f);
        type.Property<&P::renderFit>("renderFit");
        Attach(type, {"Render fit", "Display"});
        type.Property<&P::windowWidth>("windowWidth");
        Attach(type, {"Window width", "Display"});
        Range(type, 1.0f, 16384.0f);
        type.Property<&P::windowHeight>("windowHeight");
        Attach(type, {"Window height", "Display"});
        Range(type, 1.0f, 16384.0f);
        type.Property<&P::windowMode>("windowMode");
        Attach(type, {"Window mode", "Display"});
        type.Property<&P::windowResizable>("windowResizable");
        Attach(type, {"Window resizable", "Display"});
        type.Property<&P::orientation>("orientation");
        Attach(type, {"Orientation", "Display"});
        type.Property<&P::qualityLevelIds>("qualityLevelIds");
        Attach(type, {"Quality levels", "Quality", "RenderQualityAsset", "(none)"});
        type.Property<&P::defaultQualityId>("defaultQualityId");
        Attach(type, {"Default quality", "Quality", "RenderQualityAsset", "(the last level)"});
    }

    // The same sequence of fields serves reading and writing, so a change here alters both. Keys
    // visited without a condition are expected in each supported version; a key added later goes
    // behind present(), so that older files without it still read.
    void ProjectSettings::Serialize(core::Serializer& s)
    {
        bool reading = s.Mode() == core::SerializeMode::Read;
        // Writing uses the current form, so the three flags for old keys are false then.
        u32 version = reading ? s.DataVersion() : kDataVersion;
        // Keys of older files, read only from them.
        bool hasNativeModule = reading && (version == 9 || version == 10);
        // A version 10 file, for example, has nativeModule and renderMsaaSamples but neither of
        // the theme keys; a version 11 file has just renderMsaaSamples of these.
        bool hasTheme = reading && version == 9;
        bool hasMsaa = reading && version >= 9 && version <= 11;
        // True for all keys when writing. When reading, an absent key leaves the member as it was,
        // so a fresh object keeps its default, such as 1280 for windowWidth.
        auto present = [&s, reading](const char* key) { return !reading || s.HasKey(key); };

        s.Field("name", name);
        s.Field("engineVersion", engineVersion);
        s.Field("defaultSceneId", defaultSceneId);
        s.Field("defaultScene", defaultScene);
        s.Field("startupScript", startupScript);
        // Stays empty when writing and for versions 11 and 12, which skips the conversion at the
        // end.
        WideString nativeModule;
        if (hasNativeModule)
            s.Field("nativeModule", nativeModule);
        s.Field("defaultInputMapId", defaultInputMapId);
        s.Field("defaultBusLayoutId", defaultBusLayoutId);
        if (hasTheme)
        {
            // The value is read into a local and forgotten; no member takes it over.
            Guid dropped;
            s.Field("defaultUiThemeId", dropped);
        }
        s.Field("startupScriptId", startupScriptId);
        s.Field("defaultUiFontId", defaultUiFontId);
        if (hasTheme)
        {
            // The old loading screen is not the GUI document that replaced it.
            Guid dropped;
            s.Field("loadingDocumentId", dropped);
        }
        if (hasMsaa)
            s.Field("renderMsaaSamples", renderMsaaSamples);
        if (present("uiFontIds"))
            plugins::VisitGuidArray(s, "uiFontIds", uiFontIds);
        if (present("renderWidth"))
            s.Field("renderWidth", renderWidth);
        if (present("renderHeight"))
            s.Field("renderHeight", renderHeight);
        if (present("renderFit"))
        {
            // Starts with the member's value, so writing stores it and reading replaces it; the
            // cast back changes nothing when writing. The orientation below works the same way.
            i32 value = static_cast<i32>(renderFit);
            s.Field("renderFit", value);
            renderFit = static_cast<core::FitMode>(value);
        }
        if (present("windowWidth"))
            s.Field("windowWidth", windowWidth);
        if (present("windowHeight"))
            s.Field("windowHeight", windowHeight);
        if (present("windowMode"))
        {
            // Stored as a number in the enum's own width, so Fullscreen is 1 in the file.
            // Renumbering WindowMode would change what existing files mean.
            u8 value = static_cast<u8>(windowMode);
            s.Field("windowMode", value);
            windowMode = static_cast<WindowMode>(value);
        }
        if (present("windowResizable"))
            s.Field("windowResizable", windowResizable);
        if (present("orientation"))
        {
            i32 value = static_cast<i32>(orientation);
            s.Field("orientation", value);
            orientation = static_cast<core::ScreenOrientation>(value);
        }
        if (present("guiStyleSheetIds"))
            plugins::VisitGuidArray(s, "guiStyleSheetIds", guiStyleSheetIds);
        if (present("guiLoadingDocumentId"))
            s.Field("guiLoadingDocumentId", guiLoadingDocumentId);
        if (present("plugins"))
        {
            plugins::VisitObjectArray(s, "plugins", plugins,
                                      [](core::Serializer& inner, plugins::ProjectPluginEntry& entry) { entry.Serialize(inner); });
        }
        if (present("qualityLevelIds"))
            plugins::VisitGuidArray(s, "qualityLevelIds", qualityLevelIds);
        if (present("defaultQualityId"))
            s.Field("defaultQualityId", defaultQualityId);

        // This must wait until the plugins array has been read, or FindPlugin could not see the
        // entries already there. "bin/libRacer.so" adds "racer" unless an entry has that id. The
        // next write stores it in plugins, as nativeModule is no longer written.
        if (!nativeModule.IsEmpty())
        {
            plugins::ProjectPluginEntry entry = PluginEntryFromModulePath(nativeModule);
            if (!entry.id.IsEmpty() && FindPlugin(entry.id) == nullptr)
                plugins.PushBack(std::move(entry));
        }
    }

    // Compares ids as they are, without treating nil specially; ResolveQualityLevel rules out nil
    // before it asks.
    bool ProjectSettings::HasQualityLevel(const Guid& id) const
    {
        for (usize i = 0; i < qualityLevelIds.Size(); ++i)
        {
            if (qualityLevelIds[i] == id)
                return true;
        }
        return false;
    }

    // With levels A, B, C and default B, a request for A gives A and a request for an unlisted X
    // gives B. If the default is nil or not listed, X gives C. With no levels the result is nil,
    // even if defaultQualityId is set.
    Guid ProjectSettings::ResolveQualityLevel(const Guid& requested) const
    {
        if (!requested.IsNil() && HasQualityLevel(requested))
            return requested;
        if (!defaultQualityId.IsNil() && HasQualityLevel(defaultQualityId))
            return defaultQualityId;
        if (!qualityLevelIds.IsEmpty())
            return qualityLevelIds.Back();
        return Guid();
    }

    // The result points into the plugins array, so do not keep it across a change to that array.
    const plugins::ProjectPluginEntry* ProjectSettings::FindPlugin(StringView id) const
    {
        for (usize i = 0; i < plugins.Size(); ++i)
        {
            if (plugins[i].id == id)
                return &plugins[i];
        }
        return nullptr;
    }

    WideString ProjectSettings::DescribeWindow() const
    {
        // The stored width and height do not apply to a borderless window, so they are left out of
        // the text.
        if (windowMode == WindowMode::Borderless)
            return WideString("borderless, the display's size");
        // The two escaped bytes are the multiplication sign in UTF-8. The space after them also
        // ends the escape, since a hex digit there would be read as part of it.
        return WideString::Format("{} \xc3\x97 {}, {}", windowWidth, windowHeight,
                                  windowMode == WindowMode::Fullscreen ? "fullscreen" : "windowed");
    }

    // Both paths are overwritten, so an empty answer from the resolver clears the earlier path.
    // The resolver is not called for a nil id.
    void ProjectSettings::UpdatePathsFromIds(const core::Function<WideString(Guid)>& resolver)
    {
        defaultScene = defaultSceneId.IsNil() ? WideString() : resolver(defaultSceneId);
        startupScript = startupScriptId.IsNil() ? WideString() : resolver(startupScriptId);
    }

    // Pass a fresh object: optional keys that the file lacks leave the old values in place, and a
    // converted nativeModule is appended to plugins.
    core::ErrorCode ReadProjectSettings(core::Stream& stream, ProjectSettings& settings)
    {
        return plugins::ReadVersionedXml(stream, settings);
    }

    // The settings pointer must not be null. The stream is owned here and released on return.
    // NotFound can also come from a missing required key, so it does not prove that the file is
    // absent.
    core::ErrorCode LoadProjectSettings(core::FileSystem& mount, StringView path, ProjectSettings* settings)
    {
        core::UniquePtr<core::Stream> stream = mount.Open(path, core::FileMode::Read);
        if (!stream)
            return core::ErrorCode::NotFound;
        return ReadProjectSettings(*stream, *settings);
    }

    // Takes a non-const reference because Serialize, which also reads, is not const.
    WideString WriteProjectSettings(ProjectSettings& settings)
    {
        return plugins::WriteVersionedXml(settings);
    }

    // "Water Sim 2" gives "water_sim_2", "3d-tools" gives "game_3d_tools" and an empty name gives
    // "game_". Different names can share an id, as "a b" and "a-b" do.
    WideString PluginIdFromName(StringView name)
    {
        WideString id;
        for (char c : name)
        {
            // Changes the loop's own copy of the character, not the name. Only ASCII capitals are
            // lowered; other bytes outside the allowed set become one underscore each.
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
            id.AppendChar(IsLowerOrDigit(c) ? c : '_');
        }
        // The empty check comes first because id[0] needs at least one character.
        if (!id.IsEmpty() && id[0] >= 'a' && id[0] <= 'z')
            return id;
        return WideString::Format("game_{}", id);
    }

    // "bin/libRacer.so" gives the id "racer" and the path "Plugins/Racer". "libRacer.dll" keeps
    // its prefix and gives "libracer", since "lib" is dropped just for the extension "so".
    plugins::ProjectPluginEntry PluginEntryFromModulePath(StringView path)
    {
        plugins::ProjectPluginEntry entry;
        usize start = 0;
        for (usize i = 0; i < path.Size(); ++i)
        {
            // Either kind of slash separates folders on any platform, and the last one wins. A
            // path that ends in a slash leaves no file name and returns the empty entry.
            if (path.Data()[i] == '/' || path.Data()[i] == '\\')
                start = i + 1;
        }
        StringView file = path.SubStr(start, path.Size() - start);
        if (file.IsEmpty())
            return entry;
        StringView stem = file;
        // Searches backwards for the last dot, so "Racer.1.so" has the stem "Racer.1". Here i is
        // one past the character tested, which lets the unsigned counter stop at 0. Without a dot
        // the whole file name is the stem.
        for (usize i = file.Size(); i > 0; --i)
        {
            if (file.Data()[i - 1] != '.')
                continue;
            stem = file.SubStr(0, i - 1);
            StringView extension = file.SubStr(i, file.Size() - i);
            if (extension == StringView("so") && stem.Size() >= 3 && stem.SubStr(0, 3) == StringView("lib"))
                stem = stem.SubStr(3, stem.Size() - 3);
            break;
        }
        // Reached with an empty stem for names such as ".so" or "lib.so". Returning before the id
        // is made matters, because PluginIdFromName would turn an empty stem into "game_", and
        // Serialize takes an empty id to mean there is no plugin.
        if (stem.IsEmpty())
            return entry;
        entry.id = PluginIdFromName(stem);
        // The folder keeps the stem's spelling, while the id is lowered and cleaned.
        entry.path = WideString::Format("{}/{}", "Plugins", stem);
        return entry;
    }
} // namespace project
