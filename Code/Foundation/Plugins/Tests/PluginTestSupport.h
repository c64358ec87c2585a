#pragma once
// Helpers of the plugin tests: manifests, linked parts whose calls are recorded, texts.

#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Plugins/PluginManifest.h"
#include "Plugins/PluginRecords.h"
#include "TestSupport.h"

#include <string>
#include <vector>

namespace plugintest
{
    inline std::string Text(core::StringView view)
    {
        return std::string(view.Data(), view.Size());
    }

    // A valid manifest: version 1.0, engine 0.1, an Engine part, supported on Linux64.
    inline core::Ref<plugins::PluginManifest> Manifest(const char* id, const char* version = "1.0")
    {
        core::Ref<plugins::PluginManifest> manifest = core::MakeRef<plugins::PluginManifest>(core::DefaultAllocator());
        manifest->id = core::StringView(id);
        manifest->name = core::StringView(id);
        manifest->version = core::StringView(version);
        manifest->engineVersion = core::StringView("0.1");
        manifest->parts.PushBack(plugins::PluginPartDecl{"Engine"});
        plugins::PluginPlatform platform;
        platform.platform = core::StringView("Linux64");
        manifest->platforms.PushBack(std::move(platform));
        return manifest;
    }

    inline core::ErrorCode ReadManifestText(const std::string& text, plugins::PluginManifest& manifest)
    {
        core::MemoryStream stream;
        stream.Write(text.data(), text.size());
        stream.Seek(0, core::SeekOrigin::Begin);
        return plugins::ReadManifest(stream, manifest);
    }

    // A project list entry.
    inline plugins::ProjectPluginEntry Enable(const char* id, std::vector<const char*> platforms = {})
    {
        plugins::ProjectPluginEntry entry;
        entry.id = core::StringView(id);
        for (const char* platform : platforms)
            entry.platforms.PushBack(core::WideString(platform));
        return entry;
    }

    // Keeps every record logged on one category while it lives.
    class LogCapture final : public core::LogSink
    {
    public:
        explicit LogCapture(const char* category) : m_category(category) { core::Logger::Get().AddSink(this); }
        ~LogCapture() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            if (category == core::StringView(m_category.c_str()))
                lines.push_back({level, Text(message)});
        }

        struct Line
        {
            core::LogLevel level;
            std::string text;
        };
        std::vector<Line> lines;

    private:
        std::string m_category;
    };

    // Linked parts for the tests: each slot is an entry function with its own descriptor; Register
    // and Unregister append "register <id> <kind>" and "unregister <id> <kind>" to Calls().
    inline constexpr int kSlots = 16;

    inline std::vector<std::string>& Calls()
    {
        static std::vector<std::string> calls;
        return calls;
    }

    inline plugins::PluginPartDescriptor* Descriptors()
    {
        static plugins::PluginPartDescriptor descriptors[kSlots];
        return descriptors;
    }

    inline std::string* SlotIds()
    {
        static std::string ids[kSlots];
        return ids;
    }

    inline void NoteRegister(plugins::PluginContext* context)
    {
        Calls().push_back("register " + Text(context->Id()));
    }

    inline void NoteUnregister(plugins::PluginContext* context)
    {
        Calls().push_back("unregister " + Text(context->Id()));
    }

    template <int N>
    const plugins::PluginPartDescriptor* SlotEntry()
    {
        const plugins::PluginPartDescriptor& descriptor = Descriptors()[N];
        return descriptor.pluginId != nullptr ? &descriptor : nullptr;
    }

    template <int... N>
    plugins::PluginPartEntry SlotEntryAt(int index, std::integer_sequence<int, N...>)
    {
        plugins::PluginPartEntry entries[] = {&SlotEntry<N>...};
        return entries[index];
    }

    // Hands out linked part slots; every test starts from a fresh set.
    class LinkedParts
    {
    public:
        LinkedParts()
        {
            for (int i = 0; i < kSlots; ++i)
                Descriptors()[i] = plugins::PluginPartDescriptor{nullptr, plugins::PluginPartKind::Engine, nullptr, nullptr};
            Calls().clear();
        }

        // An entry function giving a descriptor of that plugin id and kind (Register may be replaced).
        plugins::PluginPartEntry Add(const char* pluginId, plugins::PluginPartKind kind = plugins::PluginPartKind::Engine,
                                     void (*registerPart)(plugins::PluginContext*) = &NoteRegister)
        {
            int slot = m_next++;
            SlotIds()[slot] = pluginId;
            Descriptors()[slot] =
                plugins::PluginPartDescriptor{SlotIds()[slot].c_str(), kind, registerPart, &NoteUnregister};
            return SlotEntryAt(slot, std::make_integer_sequence<int, kSlots>());
        }

        // An entry function that gives no part.
        plugins::PluginPartEntry Empty() { return SlotEntryAt(m_next++, std::make_integer_sequence<int, kSlots>()); }

    private:
        int m_next = 0;
    };
} // namespace plugintest
