// Script components and level-script settings from scene documents: the bytes go through the
// component's and the settings' readers in the encoding byte 0 picks (byte 1 bit 0 chooses the
// settings); what reads is written back and must read back with the same shape.
#include "FuzzSupport.h"
#include "ScriptFuzz.h"

#include "Core/Log.h"
#include "Script/ScriptComponent.h"

namespace
{
    struct ComponentDocument
    {
        script::ScriptComponent component;
        void Serialize(core::Serializer& s) { script::SerializeScriptComponent(s, component); }
    };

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
        if (!scriptfuzz::Read(again, written.data(), written.size(), text) || !same(document, again))
            __builtin_trap();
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
    if (size < 2)
        return 0;
    const bool text = (data[0] & 1) != 0;
    if ((data[1] & 1) == 0)
    {
        RoundTrip<ComponentDocument>(data + 2, size - 2, text, [](const ComponentDocument& a, const ComponentDocument& b) {
            if (a.component.behaviors.Size() != b.component.behaviors.Size())
                return false;
            for (usize i = 0; i < a.component.behaviors.Size(); ++i)
            {
                const script::ScriptBehavior& x = a.component.behaviors[i];
                const script::ScriptBehavior& y = b.component.behaviors[i];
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
                                                   return a.script.Id() == b.script.Id() && a.enabled == b.enabled &&
                                                          a.overrides.Size() == b.overrides.Size();
                                               });
    }
    return 0;
}
