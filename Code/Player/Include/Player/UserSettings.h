#pragma once
// The player's per-user, per-project settings file: the audio buses' volumes and mutes and the
// chosen render quality level, as sections of a settings document in the user's folder.

#include "Core/FileSystem/FileSystem.h"
#include "Core/Math/Guid.h"
#include "Core/Memory/Allocator.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace settings
{
    class SettingsStore;
}

namespace audio
{
    class AudioEngine;
}

namespace player
{
    using core::StringView;
    using core::WideString;

    // The four fixed buses, in file order.
    inline constexpr u32 kAudioUserBusCount = 4;

    // The user's bus volumes and mutes (Master, Effects, Music, UI).
    class AudioUserSettings final : public core::ISerializable
    {
    public:
        static constexpr const char* kReflectedName = "AudioUserSettings";
        static constexpr const char* kReflectedNamespace = "rtti::engine::audio";
        static void DescribeType(core::TypeBuilder<AudioUserSettings>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<AudioUserSettings>(); }

        // "busCount" (written as 4), then "volume" and "muted" per bus; at most four are read.
        void Serialize(core::Serializer& serializer) override;

        f32 volumes[kAudioUserBusCount] = {1.0f, 1.0f, 1.0f, 1.0f};
        bool muted[kAudioUserBusCount] = {};
    };

    // The render quality level the user chose ("level"; nil: no choice).
    class RenderQualityUserSettings final : public core::ISerializable
    {
    public:
        static constexpr const char* kReflectedName = "RenderQualityUserSettings";
        static constexpr const char* kReflectedNamespace = "rtti::engine::runtime";
        static void DescribeType(core::TypeBuilder<RenderQualityUserSettings>& type);
        const core::TypeInfo* GetType() const override { return core::TypeInfoOf<RenderQualityUserSettings>(); }

        void Serialize(core::Serializer& serializer) override;

        core::Guid level;
    };

    // Sets the four fixed buses' volumes and mutes from the record.
    void ApplyAudioUserSettings(audio::AudioEngine& engine, const AudioUserSettings& settings);
    // Copies the four fixed buses' volumes and mutes into the record.
    void CaptureAudioUserSettings(audio::AudioEngine& engine, AudioUserSettings& settings);

    // Registers both section types with the type and factory registries (once, thread-safe).
    void RegisterUserSettingsTypes();

    // The file name: the project name made one path component, then ".user.settings.xml".
    WideString UserSettingsFileName(StringView projectName);

    // The level stored in the store's quality section; nil without one.
    core::Guid ChosenQualityLevel(settings::SettingsStore& store);
    // The store's audio section, or null without one.
    AudioUserSettings* FindAudioSettings(settings::SettingsStore& store);
    // The store's section of type T, created through the factory when missing.
    AudioUserSettings& AudioSettingsIn(settings::SettingsStore& store);
    RenderQualityUserSettings& QualitySettingsIn(settings::SettingsStore& store);

    // The settings file of one project in one folder. Main thread only.
    class UserSettingsFile
    {
    public:
        // The folder (created on save, one level) and the project's name.
        UserSettingsFile(StringView folder, StringView projectName);
        // The same, reading and writing through the given mount of the folder instead of one of
        // its own (a mount that fails stands in for a failing disk).
        UserSettingsFile(StringView folder, StringView projectName, core::UniquePtr<core::FileSystem> mount);
        ~UserSettingsFile();

        // Reads the file into the store: silent when there is none; when it is there but does not
        // open, a Warning, and this run never writes it; when it does not read, a Warning, and the
        // file is moved aside so that the next write cannot lose its sections.
        void Load();
        // Writes the whole store, replacing the file atomically; false (with a Warning) on failure,
        // when the file was there but did not open, or when an unreadable file could not be moved
        // aside.
        bool Save();

        settings::SettingsStore& Store() { return *m_store; }
        StringView FileName() const { return m_fileName.View(); }
        // folder/fileName.
        WideString FilePath() const;

    private:
        WideString m_folder;
        WideString m_fileName;
        core::UniquePtr<core::FileSystem> m_mount;
        core::UniquePtr<settings::SettingsStore> m_store;
        bool m_writable = true;
        // A write failed and was reported: further failures stay quiet until one succeeds.
        bool m_writeFailureNamed = false;
    };
} // namespace player
