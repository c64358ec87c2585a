// Writes the script fuzz targets' seed corpora with our own writers: ScriptSeedWriter <dir>.
#include "ScriptFuzz.h"
#include "SeedFiles.h"

#include "Core/IO/Stream.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Script/BehaviorSystem.h"
#include "Script/LevelScriptSystem.h"
#include "Script/ScriptClass.h"
#include "Script/ScriptComponent.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace
{
    // create_directories makes missing parents and reports no error for a directory that already
    // exists, so several seeds can go to the same one. Empty bytes count as a failure and write no
    // file.
    bool Save(const std::string& dir, const std::string& name, const std::vector<u8>& bytes)
    {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        return !error && !bytes.empty() && fuzz::SaveSeed(dir + "/" + name, bytes.data(), bytes.size());
    }

    // One number sets both the property's type and the kind of its default value, so the two
    // agree. The hash is not derived from the name, so callers choose distinct ones.
    script::ScriptPropertyDesc Property(const char* name, u64 hash, u8 kind)
    {
        script::ScriptPropertyDesc desc;
        desc.name = core::WideString(name);
        desc.hash = hash;
        desc.type = kind;
        desc.defaultValue.kind = kind;
        return desc;
    }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: ScriptSeedWriter <dir>\n");
        return 2;
    }
    script::RegisterScriptResources();
    const std::string root = argv[1];
    // Collected with &=, which does not short-circuit: after one failed seed the rest are still
    // written, and the exit code becomes 1.
    bool ok = true;
    for (bool text : {false, true})
    {
        const std::string kind = text ? "text" : "binary";

        script::ScriptClassSource empty;
        ok &= Save(root + "/ScriptClassAssetFuzz", "empty-" + kind, scriptfuzz::MakeInput(text, scriptfuzz::Write(empty, text)));

        // Every property kind, includes, bytecode, handlers.
        script::ScriptClassSource full;
        full.language = core::WideString("angelscript");
        full.className = core::WideString("Player");
        full.sourceName = core::WideString("Scripts/Player.as");
        full.source = core::WideString("class Player { float speed = 2; void onUpdate(float dt) {} }");
        full.includes.PushBack(script::ScriptIncludeFile{core::WideString("common.as"), core::WideString("int shared;")});
        // The cast keeps the low eight bits: i = 19 gives 247, while i = 20 gives 260, stored as
        // 4.
        for (u32 i = 0; i < 40; ++i)
            full.bytecode.PushBack(static_cast<u8>(i * 13));
        // All ten properties share the name "p" and differ by hash, 100 to 109. The same value
        // fields are filled whatever the kind, and only odd kinds are replicated, so both states
        // of the flag occur.
        for (u8 k = 0; k <= 9; ++k)
        {
            script::ScriptPropertyDesc desc = Property("p", 100u + k, k);
            desc.defaultValue.number = 1.5;
            desc.defaultValue.boolean = true;
            desc.defaultValue.text = core::WideString("label");
            desc.defaultValue.vector = core::Float3{1, 2, 3};
            desc.defaultValue.guid = core::Guid(k, 7);
            desc.replicated = (k & 1) != 0;
            full.properties.PushBack(desc);
        }
        full.handlers.PushBack(core::WideString("onStart"));
        full.handlers.PushBack(core::WideString("onUpdate"));
        full.usesCoroutines = true;
        ok &= Save(root + "/ScriptClassAssetFuzz", "full-" + kind, scriptfuzz::MakeInput(text, scriptfuzz::Write(full, text)));
    }
    // Components and settings, written by our writers, in both encodings.
    struct ComponentDocument
    {
        script::ScriptComponent component;
        // Gives the component the Serialize member that scriptfuzz::Write calls on its object.
        void Serialize(core::Serializer& s) { script::SerializeScriptComponent(s, component); }
    };
    ComponentDocument document;
    for (u64 i = 1; i <= 3; ++i)
    {
        script::ScriptBehavior& behavior = document.component.behaviors.EmplaceBack();
        behavior.script = resource::ResourceRef<script::ScriptClass>(core::Guid(i, i));
        behavior.enabled = i != 2;
        behavior.updateInterval = 0.5f * static_cast<f32>(i);
        for (u8 kind = 0; kind <= 8; ++kind)
        {
            script::ScriptPropertyOverride entry;
            // The hash equals the kind, so these overrides also fit the replicated class further
            // down, whose property hashes are its kinds.
            entry.nameHash = kind;
            entry.value.kind = kind;
            entry.value.number = 2.0;
            entry.value.text = core::WideString("t");
            entry.value.guid = core::Guid(kind, 1);
            behavior.overrides.PushBack(entry);
        }
    }
    script::SceneScriptSettings settings;
    settings.script = resource::ResourceRef<script::ScriptClass>(core::Guid(4, 4));
    settings.overrides = document.component.behaviors[0].overrides;
    for (bool text : {false, true})
    {
        const std::string kind = text ? "text" : "binary";
        std::vector<u8> component = scriptfuzz::MakeInput(text, scriptfuzz::Write(document, text));
        // Puts a second byte between the encoding and the document: 0 for a component, 1 for
        // settings, 2 for the scene below. A text component thus starts with 1, 0.
        component.insert(component.begin() + 1, 0);
        ok &= Save(root + "/ScriptComponentFuzz", "component-" + kind, component);
        std::vector<u8> level = scriptfuzz::MakeInput(text, scriptfuzz::Write(settings, text));
        level.insert(level.begin() + 1, 1);
        ok &= Save(root + "/ScriptComponentFuzz", "settings-" + kind, level);
    }
    // A whole scene document: two entities with behaviours and the level-script settings.
    {
        script::RegisterScriptComponentTypes();
        scene::Scene level(core::DefaultAllocator(), "level");
        // Has to come before the GetSystem calls, whose results are dereferenced at once: it
        // creates the component storage and the level-script system.
        script::CreateScriptSceneSystems(&level);
        for (const char* name : {"door", "guard"})
            level.GetSystem<script::ScriptComponentStorage>()->Add(level.CreateEntity(name)) = document.component;
        level.GetSystem<script::LevelScriptSystem>()->ScriptSettings() = settings;
        for (bool text : {false, true})
        {
            core::MemoryStream stream;
            ok &= scene::SaveSceneDocument(level, stream, text) == core::ErrorCode::Ok;
            core::Span<const u8> bytes = stream.Data();
            // Same layout as the two seeds above, put together here because SaveSceneDocument
            // fills the stream itself instead of going through scriptfuzz::Write.
            std::vector<u8> input{static_cast<u8>(text ? 1 : 0), 2};
            input.insert(input.end(), bytes.Data(), bytes.Data() + bytes.Size());
            ok &= Save(root + "/ScriptComponentFuzz", std::string("scene-") + (text ? "text" : "binary"), input);
        }
    }

    // A snapshot block captured from a live component whose class replicates every kind.
    core::Ref<script::ScriptClass> guard = core::MakeRef<script::ScriptClass>(core::DefaultAllocator());
    guard->className = core::WideString("Guard");
    // Name, hashes, types and replicated flags match the class that ScriptReplicationFuzz.cpp
    // builds; change both together so that the block keeps fitting it.
    for (u8 kind = 0; kind <= 9; ++kind)
    {
        script::ScriptPropertyDesc desc;
        desc.name = core::WideString("p");
        desc.hash = kind;
        desc.type = kind;
        desc.defaultValue.kind = kind;
        desc.replicated = true;
        guard->properties.PushBack(desc);
    }
    script::ScriptComponent live;
    for (int i = 0; i < 2; ++i)
        live.behaviors.EmplaceBack().script.SetObject(guard);
    // Covers hashes 0 to 8: the property with hash 9 has no override, and the first behaviour has
    // none at all.
    live.behaviors[1].overrides = document.component.behaviors[0].overrides;
    core::Array<u8> block;
    ok &= script::CaptureScriptProperties(live, block);
    // Saved without an encoding byte: the replication target hands its whole input to
    // ApplyScriptProperties, so an extra leading byte would shift the block.
    ok &= Save(root + "/ScriptReplicationFuzz", "two-behaviours", std::vector<u8>(block.Data(), block.Data() + block.Size()));
    return ok ? 0 : 1;
}
