/*
 * Turns a plugin manifest to and from XML and decides whether its contents make sense for the
 * running engine. Serialize keeps versions and part kinds as text, so reading accepts values that
 * mean nothing; Validate is the step that parses them and reports the first problem, and it has to
 * run before the manifest's values are relied on. PluginVersion has two comparisons: IsAtLeast for
 * one plugin needing another, and the stricter EngineSatisfies for a plugin needing the engine.
 * HostLoadsPart holds the rule for which part kinds each host takes.
 */
#include "Plugins/PluginManifest.h"

#include "Plugins/StoredArrays.h"
#include "Plugins/VersionedXml.h"
#include "Serialization/Serializer.h"

namespace plugins
{
    namespace
    {
        // Indexed by the value of PluginPartKind, so the order must follow the enum. The same
        // spellings are compared with the manifest's part kinds and end up in the entry names that
        // MakePartEntryName builds, so a changed name breaks both.
        constexpr const char* kPartKindNames[kPluginPartKindCount] = {"Engine", "Pipeline", "Tooling", "Editor"};
        constexpr const char* kHostKindNames[] = {"player", "editor", "cook", "export", "mcp"};

        bool IsDigit(char c)
        {
            return c >= '0' && c <= '9';
        }
    } // namespace

    const char* PartKindName(PluginPartKind kind)
    {
        u32 index = static_cast<u32>(kind);
        return index < kPluginPartKindCount ? kPartKindNames[index] : "?";
    }

    // The match is exact, including case: "Engine" is accepted and "engine" is not. On failure
    // kind is left as it was, so the caller must look at the result first.
    bool ParsePartKind(StringView text, PluginPartKind& kind)
    {
        for (u32 i = 0; i < kPluginPartKindCount; ++i)
        {
            if (text == StringView(kPartKindNames[i]))
            {
                kind = static_cast<PluginPartKind>(i);
                return true;
            }
        }
        return false;
    }

    const char* HostKindName(PluginHostKind host)
    {
        u32 index = static_cast<u32>(host);
        return index < sizeof(kHostKindNames) / sizeof(kHostKindNames[0]) ? kHostKindNames[index] : "?";
    }

    // The engine part goes into every host and the editor part only into the editor. A cook host,
    // for example, takes Engine and Pipeline but neither Tooling nor Editor.
    bool HostLoadsPart(PluginHostKind host, PluginPartKind kind)
    {
        switch (kind)
        {
        case PluginPartKind::Engine: return true;
        case PluginPartKind::Pipeline: return host != PluginHostKind::Player;
        case PluginPartKind::Tooling:
            return host == PluginHostKind::Editor || host == PluginHostKind::Export || host == PluginHostKind::Mcp;
        case PluginPartKind::Editor: return host == PluginHostKind::Editor;
        }
        return false;
    }

    // The id becomes part of an exported function name, so the narrow character set also keeps
    // that name a legal identifier.
    bool IsValidPluginId(StringView id)
    {
        if (id.IsEmpty() || id.Data()[0] < 'a' || id.Data()[0] > 'z')
            return false;
        for (char c : id)
        {
            if (!((c >= 'a' && c <= 'z') || IsDigit(c) || c == '_'))
                return false;
        }
        return true;
    }

    std::optional<PluginVersion> PluginVersion::Parse(StringView text)
    {
        u32 components[3] = {0, 0, 0};
        u32 componentCount = 0;
        // Wider than a component, so that the range check sees the true value before it is
        // narrowed: 4294967295 passes, while one more digit step to 4294967296 is rejected instead
        // of wrapping to 0.
        u64 value = 0;
        usize digits = 0;
        // The loop runs one step past the last character so that the end of the text closes a
        // component just as a dot does. Empty text therefore fails at once with no digits.
        for (usize i = 0; i <= text.Size(); ++i)
        {
            if (i == text.Size() || text.Data()[i] == '.')
            {
                if (digits == 0 || componentCount == 3)
                    return std::nullopt;
                components[componentCount++] = static_cast<u32>(value);
                value = 0;
                digits = 0;
                continue;
            }
            char c = text.Data()[i];
            if (!IsDigit(c))
                return std::nullopt;
            value = value * 10 + static_cast<u64>(c - '0');
            if (value > 0xFFFFFFFFull)
                return std::nullopt;
            ++digits;
        }
        // The patch may be left out and stays 0, so "2.5" gives 2, 5, 0, but "2" alone is refused.
        if (componentCount < 2)
            return std::nullopt;
        return PluginVersion{components[0], components[1], components[2]};
    }

    // Compares numerically from the major number down, so 1.10.0 is at least 1.9.5, and a higher
    // major number also satisfies the need.
    bool PluginVersion::IsAtLeast(const PluginVersion& have, const PluginVersion& need)
    {
        if (have.major != need.major)
            return have.major > need.major;
        if (have.minor != need.minor)
            return have.minor > need.minor;
        return have.patch >= need.patch;
    }

    // The major numbers must be equal. Under major 0 the minor must be equal too: engine 0.4.2
    // satisfies 0.4.1 but not 0.3.0, whereas engine 1.4.0 satisfies 1.3.7.
    bool PluginVersion::EngineSatisfies(const PluginVersion& engine, const PluginVersion& required)
    {
        if (engine.major != required.major)
            return false;
        if (engine.major == 0)
            return engine.minor == required.minor && engine.patch >= required.patch;
        return engine.minor > required.minor || (engine.minor == required.minor && engine.patch >= required.patch);
    }

    PluginManifest::PluginManifest(core::Allocator* allocator)
        : id(allocator), name(allocator), version(allocator), engineVersion(allocator), dependsOn(allocator),
          provides(allocator), parts(allocator), platforms(allocator)
    {
    }

    void PluginManifest::DescribeType(core::TypeBuilder<PluginManifest>& type)
    {
        type.Base<core::ISerializable>();
    }

    // One description serves both reading and writing, so the names given here are the document's
    // format, and renaming one stops existing manifests from being read as before.
    void PluginManifest::Serialize(core::Serializer& s)
    {
        s.Field("id", id);
        s.Field("name", name);
        s.Field("version", version);
        s.Field("engineVersion", engineVersion);
        VisitObjectArray(s, "dependsOn", dependsOn, [](core::Serializer& inner, PluginDependency& dependency) {
            inner.Field("id", dependency.id);
            inner.Field("version", dependency.version);
        });
        VisitStringArray(s, "provides", provides);
        VisitObjectArray(s, "parts", parts,
                    [](core::Serializer& inner, PluginPartDecl& part) { inner.Field("kind", part.kind); });
        VisitObjectArray(s, "platforms", platforms, [](core::Serializer& inner, PluginPlatform& platform) {
            inner.Field("platform", platform.platform);
            VisitStringArray(inner, "deploy", platform.deploy);
        });
    }

    bool PluginManifest::HasPart(PluginPartKind kind) const
    {
        StringView wanted(PartKindName(kind));
        for (usize i = 0; i < parts.Size(); ++i)
        {
            if (parts[i].kind == wanted)
                return true;
        }
        return false;
    }

    const PluginPlatform* PluginManifest::FindPlatform(StringView platformName) const
    {
        for (usize i = 0; i < platforms.Size(); ++i)
        {
            if (platforms[i].platform == platformName)
                return &platforms[i];
        }
        return nullptr;
    }

    // Stops at the first problem and writes message only then. The id comes first because the
    // later messages quote it.
    bool PluginManifest::Validate(StringView runningEngine, WideString& message) const
    {
        if (!IsValidPluginId(id))
        {
            message = WideString::Format(
                "plugin id '{}' is not lower case letters, digits and underscores starting with a letter", id);
            return false;
        }
        if (!PluginVersion::Parse(version))
        {
            message = WideString::Format("plugin '{}': version '{}' is not major.minor[.patch]", id, version);
            return false;
        }
        std::optional<PluginVersion> required = PluginVersion::Parse(engineVersion);
        if (!required)
        {
            message = WideString::Format("plugin '{}': engineVersion '{}' is not major.minor[.patch]", id, engineVersion);
            return false;
        }
        std::optional<PluginVersion> engine = PluginVersion::Parse(runningEngine);
        if (!engine || !PluginVersion::EngineSatisfies(*engine, *required))
        {
            message = WideString::Format("plugin '{}' needs engine {}; this engine is {}", id, engineVersion, runningEngine);
            return false;
        }
        for (usize i = 0; i < parts.Size(); ++i)
        {
            PluginPartKind kind;
            if (!ParsePartKind(parts[i].kind, kind))
            {
                message = WideString::Format("plugin '{}': unknown part kind '{}' (Engine, Pipeline, Tooling or Editor)",
                                             id, parts[i].kind);
                return false;
            }
            // Each part is compared with those before it. Both texts have already passed
            // ParsePartKind, so equal kinds always have equal text.
            for (usize j = 0; j < i; ++j)
            {
                if (parts[j].kind == parts[i].kind)
                {
                    message = WideString::Format("plugin '{}': part '{}' is listed twice", id, parts[i].kind);
                    return false;
                }
            }
        }
        for (usize i = 0; i < dependsOn.Size(); ++i)
        {
            const PluginDependency& dependency = dependsOn[i];
            if (!IsValidPluginId(dependency.id) || dependency.id == id)
            {
                message = WideString::Format("plugin '{}': dependency '{}' is not another plugin's id", id, dependency.id);
                return false;
            }
            if (!PluginVersion::Parse(dependency.version))
            {
                message = WideString::Format("plugin '{}': dependency '{}' version '{}' is not major.minor[.patch]", id,
                                             dependency.id, dependency.version);
                return false;
            }
        }
        return true;
    }

    // Reports only whether the XML could be read; the values still have to go through Validate.
    core::ErrorCode ReadManifest(core::Stream& stream, PluginManifest& manifest)
    {
        return ReadVersionedXml(stream, manifest);
    }

    WideString WriteManifest(PluginManifest& manifest)
    {
        return WriteVersionedXml(manifest);
    }
} // namespace plugins
