#pragma once
// The settings of one game project (what runs at start, audio, GUI, render resolution, window,
// quality levels and the enabled plugins) and the project file they are read from.

#include "Core/Containers/Array.h"
#include "Core/Function.h"
#include "Core/Math/Guid.h"
#include "Core/Math/ScreenFit.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Core/Text/String.h"
#include "Plugins/PluginRecords.h"

namespace core
{
    class FileSystem;
    class Serializer;
    class Stream;
} // namespace core

namespace project
{
    using core::Guid;
    using core::StringView;
    using core::WideString;

    // How the operating-system window is shown.
    enum class WindowMode : u8
    {
        Windowed = 0,   // windowWidth x windowHeight
        Fullscreen = 1, // windowWidth x windowHeight
        Borderless = 2, // the display's size
    };

    // The settings of a project, reflected with editor hints under rtti::engine::project. The project
    // file ("Project.xml", the window manifest "player.xml") is one ProjectSettings object.
    class ProjectSettings final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(ProjectSettings, "rtti::engine::project")

        // The current data version of the project file, and the oldest one still read.
        static constexpr u32 kDataVersion = 12;
        static constexpr u32 kOldestDataVersion = 9;

        ProjectSettings() = default;

        // Reads or writes the project file's keys; the caller opens and closes the data-version scope.
        void Serialize(core::Serializer& serializer) override;

        // The quality level to use for a requested one: the request when offered, else
        // defaultQualityId when offered, else the last level, else nil.
        Guid ResolveQualityLevel(const Guid& requested) const;
        // Whether qualityLevelIds holds the id.
        bool HasQualityLevel(const Guid& id) const;
        // The first plugin entry with exactly that id (case-sensitive), or null.
        const plugins::ProjectPluginEntry* FindPlugin(StringView id) const;
        // Whether both render sides are non-zero.
        bool HasFixedRenderSize() const { return renderWidth != 0 && renderHeight != 0; }
        // The window settings in one line: "1280 × 720, windowed".
        WideString DescribeWindow() const;
        // Sets defaultScene and startupScript from their ids through the resolver (empty for nil ids).
        void UpdatePathsFromIds(const core::Function<WideString(Guid)>& resolver);

        WideString name;
        WideString engineVersion;                        // recorded in the file; not read by the player
        Guid defaultSceneId;
        WideString defaultScene;                         // used when defaultSceneId does not resolve
        Guid startupScriptId;
        WideString startupScript;                        // kept beside startupScriptId
        Guid defaultInputMapId;
        Guid defaultBusLayoutId;                         // nil: the built-in layout
        Guid defaultUiFontId;                            // nil: the built-in font
        core::Array<Guid> uiFontIds;
        core::Array<Guid> guiStyleSheetIds;
        Guid guiLoadingDocumentId;                       // nil: the built-in loading screen
        u32 renderWidth = 0;
        u32 renderHeight = 0;                            // a fixed size only when both are set
        core::FitMode renderFit = core::FitMode::Letterbox;
        u32 windowWidth = 1280;
        u32 windowHeight = 720;
        WindowMode windowMode = WindowMode::Windowed;
        bool windowResizable = true;
        core::ScreenOrientation orientation = core::ScreenOrientation::Any;
        core::Array<plugins::ProjectPluginEntry> plugins;
        core::Array<Guid> qualityLevelIds;
        Guid defaultQualityId;                           // nil: the last level
        u32 renderMsaaSamples = 0;                       // only from files of versions 9 to 11; never written
    };

    // Reads a project file from XML text: Ok, the first error recorded (NotSupported for another data
    // version, NotFound for a missing required key, Internal for a bad number, InvalidArgument for
    // text that is not XML), or Internal when no reader could be made.
    core::ErrorCode ReadProjectSettings(core::Stream& stream, ProjectSettings& settings);
    // Opens path through the mount and reads it: NotFound when it does not open, else as ReadProjectSettings.
    core::ErrorCode LoadProjectSettings(core::FileSystem& mount, StringView path, ProjectSettings* settings);
    // The project file's XML text in the current form.
    WideString WriteProjectSettings(ProjectSettings& settings);

    // The plugin entry an old "nativeModule" path stands for: id from the file's stem (without a
    // "lib" of a ".so"), folder "Plugins/<stem>"; empty when the path has no stem.
    plugins::ProjectPluginEntry PluginEntryFromModulePath(StringView path);
    // A plugin id made of a name: lower case letters, digits and '_', "game_" first when it would
    // not begin with a letter.
    WideString PluginIdFromName(StringView name);
} // namespace project
