#pragma once
// The plugin manifest: what the engine knows of a plugin before any of its code runs (identity,
// versions, dependencies, capabilities, parts and platforms), its version numbers and validation.

#include "Core/Containers/Array.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

#include <optional>

namespace core
{
    class Serializer;
    class Stream;
} // namespace core

namespace plugins
{
    using core::StringView;
    using core::WideString;

    // Which part of a plugin a library or linked entry holds; names compare case-sensitively.
    enum class PluginPartKind : u8
    {
        Engine = 0,
        Pipeline = 1,
        Tooling = 2,
        Editor = 3,
    };
    // The number of part kinds, taken in value order wherever parts are walked.
    inline constexpr u32 kPluginPartKindCount = 4;

    // The program that loads plugins.
    enum class PluginHostKind : u8
    {
        Player = 0,
        Editor = 1,
        Cook = 2,
        Export = 3,
        Mcp = 4,
    };

    // "Engine", "Pipeline", "Tooling", "Editor"; "?" for another value.
    const char* PartKindName(PluginPartKind kind);
    // The kind named exactly by text; false for any other text.
    bool ParsePartKind(StringView text, PluginPartKind& kind);
    // "player", "editor", "cook", "export", "mcp"; "?" for another value.
    const char* HostKindName(PluginHostKind host);
    // Whether that host loads parts of that kind (Engine everywhere, Pipeline outside the player,
    // Tooling in editor, export and mcp, Editor in the editor only).
    bool HostLoadsPart(PluginHostKind host, PluginPartKind kind);

    // Non-empty, a letter 'a' to 'z' first, then only 'a' to 'z', '0' to '9' and '_'.
    bool IsValidPluginId(StringView id);

    // A plugin or engine version, "major.minor[.patch]".
    struct PluginVersion
    {
        u32 major = 0;
        u32 minor = 0;
        u32 patch = 0;

        // Two or three decimal components of at most 4294967295, nothing else; a missing patch is 0.
        static std::optional<PluginVersion> Parse(StringView text);
        // (major, minor, patch) of have compared in order with need: true when greater or equal.
        static bool IsAtLeast(const PluginVersion& have, const PluginVersion& need);
        // Whether an engine of that version hosts a plugin built for required: equal majors, and a
        // newer minor or the same minor with at least the patch; in the 0.x series only the same minor.
        static bool EngineSatisfies(const PluginVersion& engine, const PluginVersion& required);
    };

    // Another plugin that must load first, at the lowest acceptable version.
    struct PluginDependency
    {
        WideString id;
        WideString version;
    };

    // One declared part; kind holds a part kind's name.
    struct PluginPartDecl
    {
        WideString kind;
    };

    // One supported platform, with deployment texts the engine carries but does not interpret.
    struct PluginPlatform
    {
        WideString platform;
        core::Array<WideString> deploy;
    };

    // A plugin's manifest ("Plugin.xml", or the text a linked plugin carries). Made on an
    // allocator with core::MakeRef and handed around as a Ref.
    class PluginManifest final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(PluginManifest, "rtti::foundation::runtime")

        // An empty manifest whose texts and arrays live on allocator.
        explicit PluginManifest(core::Allocator* allocator = core::DefaultAllocator());

        // Reads or writes the keys "id", "name", "version", "engineVersion", "dependsOn",
        // "provides", "parts", "platforms", in that order.
        void Serialize(core::Serializer& serializer) override;
        // Whether a parts entry names that kind exactly.
        bool HasPart(PluginPartKind kind) const;
        // The first platforms entry whose text equals name byte for byte, or null.
        const PluginPlatform* FindPlatform(StringView name) const;
        // True when an engine of that version may load the plugin; else false with the reason in
        // message (left untouched on success).
        bool Validate(StringView engineVersion, WideString& message) const;

        WideString id;
        WideString name;
        WideString version;
        WideString engineVersion;
        core::Array<PluginDependency> dependsOn;
        core::Array<WideString> provides;
        core::Array<PluginPartDecl> parts;
        core::Array<PluginPlatform> platforms;
    };

    // Reads a manifest from XML text: Ok, the serializer's error, or Internal when no reading
    // serializer could be made over the stream.
    core::ErrorCode ReadManifest(core::Stream& stream, PluginManifest& manifest);
    // The manifest's XML text (with its data-version record), as ReadManifest reads it.
    WideString WriteManifest(PluginManifest& manifest);
} // namespace plugins
