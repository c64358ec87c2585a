// Script components and level-script settings from scene documents. Byte 1 picks the reader
// (modulo 3): 0 the component's, 1 the settings', in the encoding byte 0 picks; 2 a whole scene
// document (either encoding) read into a scene with the script systems. What reads is written
// back and must read back with the same shape.
#include "FuzzSupport.h"
#include "ScriptFuzz.h"

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Scene/Scene.h"
#include "Scene/SceneDocument.h"
#include "Script/BehaviorSystem.h"
#include "Script/LevelScriptSystem.h"
#include "Script/ScriptComponent.h"

namespace
{
    // Gives the free serialize function the member form that RoundTrip's reader and writer are
    // handed.
    struct ComponentDocument
    {
        script::ScriptComponent component;
        void Serialize(core::Serializer& s) { script::SerializeScriptComponent(s, component); }
    };

    // Input that doesn't read is simply dropped. Once it has read, an empty write, a failed second
    // read or a difference found by the comparison traps. Both passes use the same encoding.
    template <class Document, class Same>
    void RoundTrip(const u8* data, size_t size, bool text, Same&& same)
    {
        Document document;
        if (!scriptfuzz::Read(document, data, size, text))
            return;
        std::vector<u8> written = scriptfuzz::Write(document, text);
        if (written.empty())
            __builtin_trap();
        Document again;
        // The comparison runs only if the second read succeeded, so it never sees a half-read
        // document.
        if (!scriptfuzz::Read(again, written.data(), written.size(), text) || !same(document, again))
            __builtin_trap();
    }

    // The component count of the scene's script storage and its level-script class.
    struct SceneShape
    {
        usize components = 0;
        core::Guid levelScript;
        bool operator==(const SceneShape&) const = default;
    };

    // Uses both systems without a null check, so CreateScriptSceneSystems must have run on the
    // scene.
    SceneShape ShapeOf(scene::Scene& scene)
    {
        SceneShape shape;
        shape.components = scene.GetSystem<script::ScriptComponentStorage>()->Count();
        shape.levelScript = scene.GetSystem<script::LevelScriptSystem>()->ScriptSettings().script.Id();
        return shape;
    }

    void SceneDocument(const u8* data, size_t size)
    {
        scene::Scene scene(core::DefaultAllocator(), "fuzz");
        script::CreateScriptSceneSystems(&scene);
        core::MemoryStream input;
        input.Write(data, size);
        // Writing left the position at the end; without the rewind the reader would start after
        // the data.
        input.Seek(0, core::SeekOrigin::Begin);
        if (scene::ReadSceneDocument(input, scene) != core::ErrorCode::Ok)
            return;
        // Taken once, as the reference for both encodings below.
        const SceneShape shape = ShapeOf(scene);
        // The scene is saved in both encodings whatever the input's was, and each copy is read
        // into a new scene, so nothing carries over from one pass to the next.
        for (bool text : {false, true})
        {
            core::MemoryStream written;
            if (scene::SaveSceneDocument(scene, written, text) != core::ErrorCode::Ok)
                __builtin_trap();
            written.Seek(0, core::SeekOrigin::Begin);
            scene::Scene again(core::DefaultAllocator(), "again");
            script::CreateScriptSceneSystems(&again);
            if (scene::ReadSceneDocument(written, again) != core::ErrorCode::Ok || !(ShapeOf(again) == shape))
                __builtin_trap();
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    core::Logger::Get().SetLevel(core::LogLevel::Off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    // Two bytes select the reader and encoding; an input of exactly two bytes goes on with an
    // empty document.
    if (size < 2)
        return 0;
    // Only the lowest bit counts: 0x02 gives false, 0x03 gives true. The scene reader doesn't use
    // it.
    const bool text = (data[0] & 1) != 0;
    // For example, 7 leaves 1 and picks the settings, 5 leaves 2 and picks the scene.
    const u8 reader = static_cast<u8>(data[1] % 3);
    if (reader == 2)
        SceneDocument(data + 2, size - 2);
    else if (reader == 0)
    {
        RoundTrip<ComponentDocument>(data + 2, size - 2, text, [](const ComponentDocument& a, const ComponentDocument& b) {
            // Equal counts have to be established first, since the loop indexes both lists by the
            // size of the first.
            if (a.component.behaviors.Size() != b.component.behaviors.Size())
                return false;
            for (usize i = 0; i < a.component.behaviors.Size(); ++i)
            {
                const script::ScriptBehavior& x = a.component.behaviors[i];
                const script::ScriptBehavior& y = b.component.behaviors[i];
                // Overrides are compared by number alone, so a changed override value passes
                // unnoticed here.
                if (!(x.script.Id() == y.script.Id()) || x.enabled != y.enabled || x.overrides.Size() != y.overrides.Size())
                    return false;
            }
            return true;
        });
    }
    else
    {
        RoundTrip<script::SceneScriptSettings>(data + 2, size - 2, text,
                                               [](const script::SceneScriptSettings& a, const script::SceneScriptSettings& b) {
                                                   // As with the behaviors, the script id and enabled
                                                   // flag must match exactly, the overrides only in
                                                   // number.
                                                   return a.script.Id() == b.script.Id() && a.enabled == b.enabled &&
                                                          a.overrides.Size() == b.overrides.Size();
                                               });
    }
    // Reached by rejected and accepted input alike; a broken round trip has already ended the
    // process in a trap.
    return 0;
}
