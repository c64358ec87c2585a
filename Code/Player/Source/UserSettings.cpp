/*
 * Keeps a player's audio and quality choices as typed sections of a settings store and moves that
 * store to and from one XML file per project. Sections are found by type id, and the types are
 * registered before a lookup or a load. Load runs before Save: it decides through m_writable
 * whether this run may write the file at all. Changing a section alters memory alone until Save is
 * called.
 */
#include "Player/UserSettings.h"

#include "Audio/AudioEngine.h"
#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Runtime/SaveSlot.h"
#include "Serialization/Serializer.h"
#include "Settings/SettingsStore.h"
#include "Xml/XmlSerializer.h"

#include <mutex>

namespace player
{
    namespace
    {
        // Factory function for the registry. The temporary from MakeRef lives to the end of the
        // statement, so the object stays alive until the returned reference holds it.
        template <class T>
        core::Ref<core::RefCounted> MakeEmpty()
        {
            return core::Ref<core::RefCounted>(core::MakeRef<T>(core::DefaultAllocator()).Get());
        }

        // Returns null when the store has no such section, and never adds one.
        template <class T>
        T* FindSection(settings::SettingsStore& store)
        {
            RegisterUserSettingsTypes();
            core::Ref<core::ISerializable>* found = store.m_sections.Find(core::TypeInfoOf<T>()->id);
            // The cast below is unchecked, so the exact type is compared first; an object of
            // another type under this id counts as absent.
            if (found == nullptr || found->Get() == nullptr || found->Get()->GetType() != core::TypeInfoOf<T>())
                return nullptr;
            return static_cast<T*>(found->Get());
        }

        // Finds the section or adds one with default values. An entry of the wrong type under the
        // same id is replaced.
        template <class T>
        T& SectionIn(settings::SettingsStore& store)
        {
            if (T* found = FindSection<T>(store))
                return *found;
            u64 id = core::TypeInfoOf<T>()->id;
            core::Ref<T> made = core::MakeRef<T>(&store.GetAllocator());
            // The reference outlives the local Ref because the store holds its own; it is valid
            // for as long as the section stays in the store.
            T& section = *made;
            store.m_sections.InsertOrAssign(id, core::Ref<core::ISerializable>(made.Get()));
            return section;
        }
    } // namespace

    void AudioUserSettings::DescribeType(core::TypeBuilder<AudioUserSettings>& type)
    {
        type.Base<core::ISerializable>();
    }

    // One routine for both directions. The bus count goes first so that a reader knows how many
    // pairs follow, and a bus is identified by its position alone, so reordering the buses would
    // change the meaning of existing files.
    void AudioUserSettings::Serialize(core::Serializer& s)
    {
        const bool reading = s.Mode() == core::SerializeMode::Read;
        u32 busCount = kAudioUserBusCount;
        s.Field("busCount", busCount);
        // Never goes past the arrays when a file lists more buses than there are. With fewer, the
        // rest keep their values: a stored count of 1 fills bus 0 and leaves the others alone.
        u32 count = reading ? (busCount < kAudioUserBusCount ? busCount : kAudioUserBusCount) : kAudioUserBusCount;
        for (u32 i = 0; i < count && s.Ok(); ++i)
        {
            s.Field("volume", volumes[i]);
            s.Field("muted", muted[i]);
        }
    }

    void RenderQualityUserSettings::DescribeType(core::TypeBuilder<RenderQualityUserSettings>& type)
    {
        type.Base<core::ISerializable>();
    }

    void RenderQualityUserSettings::Serialize(core::Serializer& s) { s.Field("level", level); }

    void ApplyAudioUserSettings(audio::AudioEngine& engine, const AudioUserSettings& settings)
    {
        for (u8 bus = 0; bus < kAudioUserBusCount; ++bus)
        {
            engine.SetBusVolume(bus, settings.volumes[bus]);
            engine.SetBusMuted(bus, settings.muted[bus]);
        }
    }

    // The reverse of ApplyAudioUserSettings: the engine's current state overwrites the section.
    // Saving it is a separate step.
    void CaptureAudioUserSettings(audio::AudioEngine& engine, AudioUserSettings& settings)
    {
        for (u8 bus = 0; bus < kAudioUserBusCount; ++bus)
        {
            settings.volumes[bus] = engine.BusVolume(bus);
            settings.muted[bus] = engine.IsBusMuted(bus);
        }
    }

    // May be called any number of times and from several threads, as call_once runs the body once.
    // The factories let a load create a section from the type named in the file, so a new section
    // type has to be added here too.
    void RegisterUserSettingsTypes()
    {
        static std::once_flag registered;
        std::call_once(registered, [] {
            core::RegisterType<AudioUserSettings>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<AudioUserSettings>(), &MakeEmpty<AudioUserSettings>);
            core::RegisterType<RenderQualityUserSettings>(core::kRuntimeOwnerId);
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<RenderQualityUserSettings>(),
                                                  &MakeEmpty<RenderQualityUserSettings>);
        });
    }

    WideString UserSettingsFileName(StringView projectName)
    {
        // The name comes from the project: it must stay one component inside the user's folder.
        WideString name = runtime::SaveFileStem(projectName, core::DefaultAllocator());
        name.Append(StringView(".user.settings.xml"));
        return name;
    }

    // A default Guid means that no choice is stored. Asking does not add a section, unlike
    // QualitySettingsIn, so the next save does not gain an entry the player never chose.
    core::Guid ChosenQualityLevel(settings::SettingsStore& store)
    {
        const RenderQualityUserSettings* found = FindSection<RenderQualityUserSettings>(store);
        return found != nullptr ? found->level : core::Guid();
    }

    AudioUserSettings* FindAudioSettings(settings::SettingsStore& store) { return FindSection<AudioUserSettings>(store); }

    AudioUserSettings& AudioSettingsIn(settings::SettingsStore& store) { return SectionIn<AudioUserSettings>(store); }

    RenderQualityUserSettings& QualitySettingsIn(settings::SettingsStore& store)
    {
        return SectionIn<RenderQualityUserSettings>(store);
    }

    UserSettingsFile::UserSettingsFile(StringView folder, StringView projectName)
        : UserSettingsFile(folder, projectName, core::MakeUnique<core::DirectoryFileSystem>(core::DefaultAllocator(), folder))
    {
    }

    // The mount must lead to the same folder as the path: reading and writing go through the
    // mount, while log messages and moving a bad file aside use FilePath.
    UserSettingsFile::UserSettingsFile(StringView folder, StringView projectName, core::UniquePtr<core::FileSystem> mount)
        : m_folder(folder), m_fileName(UserSettingsFileName(projectName)), m_mount(std::move(mount)),
          m_store(core::MakeUnique<settings::SettingsStore>(core::DefaultAllocator(), *core::DefaultAllocator()))
    {
    }

    UserSettingsFile::~UserSettingsFile() = default;

    WideString UserSettingsFile::FilePath() const { return core::JoinPath(m_folder.View(), m_fileName.View(), core::DefaultAllocator()); }

    // Ends in one of four ways: settings read; no file, which leaves an empty store; a file that
    // does not open, which blocks saving; or a file that does not parse, which is moved aside so
    // that a new one can be written.
    void UserSettingsFile::Load()
    {
        RegisterUserSettingsTypes();
        core::ErrorCode result = core::ErrorCode::Ok;
        {
            // The inner scope closes the stream before the file is moved below; some platforms
            // refuse to rename an open file.
            core::UniquePtr<core::Stream> file = m_mount->Open(m_fileName.View(), core::FileMode::Read);
            if (!file || !file->IsOpen())
            {
                // No file is the first run. A file that is there but does not open (no permission,
                // a failing disk, not a plain file) may still hold the user's choices, and the
                // failure may pass by the next run: it is neither replaced nor moved this run.
                if (m_mount->Exists(m_fileName.View()))
                {
                    core::Log(core::LogLevel::Warning, "Player",
                              "the user settings file '{}' is there but does not open; the game starts with its own, "
                              "and this run leaves the file as it is",
                              FilePath().View());
                    m_writable = false;
                }
                return;
            }
            result = m_store->Load(*file, core::SerializerFactory(&xml::XmlSerializerFactory), core::TypeRegistry::Get(),
                                   core::FactoryRegistry::Get());
        }
        if (result == core::ErrorCode::Ok)
            return;
        core::Log(core::LogLevel::Warning, "Player", "the user settings did not read; the game starts with its own");
        // A partly read store must not replace the file: its unread sections would be lost.
        m_store = core::MakeUnique<settings::SettingsStore>(core::DefaultAllocator(), *core::DefaultAllocator());
        core::Result<WideString> moved = runtime::MoveAsideUnreadable(FilePath().View(), core::DefaultAllocator());
        if (moved.HasValue())
            core::Log(core::LogLevel::Info, "Player", "the unreadable user settings were kept as '{}'", moved.Value().View());
        else
            m_writable = false;
    }

    // Returns true just when the file was written. A failure does not switch saving off, so the
    // next call tries again.
    bool UserSettingsFile::Save()
    {
        // A file left as it was this run (said when it was read) is not written.
        if (!m_writable)
            return false;
        // The folder may not exist yet on a first save.
        platform::CreateDirectory(m_folder.CStr());
        // Encodes into memory first, so a store that fails to encode leaves the existing file
        // untouched.
        core::MemoryStream encoded;
        StringView why;
        // Declared out here because why is a view that may point into it and is still read by the
        // log call at the end.
        char reason[128];
        if (m_store->Save(encoded, core::SerializerFactory(&xml::XmlSerializerFactory)) != core::ErrorCode::Ok)
            why = StringView("they did not encode");
        else
        {
            core::FileWriter* writer = m_mount->Writer();
            if (writer == nullptr)
                why = StringView("the user folder takes no writes");
            else if (writer->WriteFile(m_fileName.View(), encoded.Data()) == core::ErrorCode::Ok)
            {
                // A success rearms the warning, so a new failure after it is logged again.
                m_writeFailureNamed = false;
                return true;
            }
            else
            {
                // Asked for right after the failed write, before another system call can replace
                // the error.
                const usize length = platform::LastSystemError(reason, sizeof(reason));
                why = length != 0 ? StringView(reason, length) : StringView("unknown reason");
            }
        }
        // Every later write would fail the same way: said once.
        if (!m_writeFailureNamed)
        {
            core::Log(core::LogLevel::Warning, "Player", "the user settings could not be written");
            core::Log(core::LogLevel::Warning, "Player", "'{}': {}", FilePath().View(), why);
        }
        m_writeFailureNamed = true;
        return false;
    }
} // namespace player
