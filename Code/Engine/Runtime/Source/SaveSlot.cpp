/*
 * Keeps one save in memory as a settings store and moves it to and from an XML file. Load replaces
 * the store and remembers the path, Values hands out the section that is edited, MarkChanged notes
 * an edit, and Flush writes the file if there is one to note. A file that cannot be read is
 * renamed out of the way, so that a later write does not destroy it. If that fails too, the path
 * is cleared, which turns writing off for this slot. The free functions work out the file name and
 * folder from a project name.
 */
#include "Runtime/SaveSlot.h"

#include "Core/FileSystem/Path.h"
#include "Core/IO/Stream.h"
#include "Core/Log.h"
#include "Core/Platform/Platform.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Settings/SaveValues.h"
#include "Settings/SettingsStore.h"
#include "Xml/XmlSerializer.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace runtime
{
    namespace
    {
        constexpr const char* kSaveFolderName = "rezirivaduzadod";
        constexpr usize kMaxDataFolder = 1024;

        bool IsSeparator(char c)
        {
            return c == '/' || c == '\\';
        }

        // Creates the folders of the path's parent, one prefix at a time; failures are left to
        // the write that follows.
        void MakeFolders(core::StringView path, core::Allocator* allocator)
        {
            usize last = path.Size();
            while (last > 0 && !IsSeparator(path[last - 1]))
                --last;
            // Without a separator last is 0, and with just a leading one it is 1; neither leaves a
            // folder to create.
            if (last <= 1)
                return;
            const usize separator = last - 1;
            for (usize i = 1; i < separator; ++i)
            {
                // Skips the second of two adjacent separators and the one after a drive colon,
                // where the prefix would name no new folder.
                if (!IsSeparator(path[i]) || IsSeparator(path[i - 1]) || path[i - 1] == ':')
                    continue;
                core::WideString prefix(path.SubStr(0, i), allocator);
                if (!platform::CreateDirectory(prefix.CStr()))
                    return;
            }
            core::WideString parent(path.SubStr(0, separator), allocator);
            platform::CreateDirectory(parent.CStr());
        }

        // Renames without replacing: false with errno EEXIST when the target exists.
        bool RenameNoReplace(const char* source, const char* target)
        {
            // The check for an existing target and the rename are one step in the kernel, so a
            // file that appears in between is not overwritten.
            return renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0;
        }
    } // namespace

    core::ErrorCode ReadSave(core::Stream& source, settings::SettingsStore& store)
    {
        // Loading creates sections through the type registry, so their types have to be known by
        // then.
        settings::RegisterSettingsTypes();
        return store.Load(source, core::SerializerFactory(&xml::XmlSerializerFactory), core::TypeRegistry::Get(),
                          core::FactoryRegistry::Get());
    }

    core::ErrorCode WriteSave(core::Stream& destination, settings::SettingsStore& store)
    {
        return store.Save(destination, core::SerializerFactory(&xml::XmlSerializerFactory));
    }

    // Tries "x.unreadable", then "x.unreadable-2", "x.unreadable-3" and so on until a name is
    // free, and returns the name used.
    core::Result<core::WideString> MoveAsideUnreadable(core::StringView path, core::Allocator* allocator)
    {
        core::WideString source(path, allocator);
        core::WideString candidate(path, allocator);
        candidate.Append(".unreadable");
        for (u64 counter = 2;; ++counter)
        {
            if (!platform::FileExists(candidate.CStr()) && !platform::DirectoryExists(candidate.CStr()))
            {
                if (RenameNoReplace(source.CStr(), candidate.CStr()))
                    return candidate;
                // EEXIST means another file took the name after the check, so the next one is
                // tried. Other errors would repeat for each name, so they end the search.
                if (errno != EEXIST)
                    return core::ErrorCode::Internal;
            }
            // Rebuilt from the path, or the suffixes would pile up.
            candidate = core::WideString(path, allocator);
            candidate.AppendFormat(".unreadable-{}", counter);
        }
    }

    // Turns a project name into a single path component: "My:Game/2" becomes "My_Game_2". The
    // empty name, "." and ".." cannot name a file and become "project".
    core::WideString SaveFileStem(core::StringView projectName, core::Allocator* allocator)
    {
        if (projectName.IsEmpty() || projectName == core::StringView(".") || projectName == core::StringView(".."))
            return core::WideString("project", allocator);
        core::WideString stem(allocator);
        for (usize i = 0; i < projectName.Size(); ++i)
        {
            // Unsigned, so bytes from 0x80 up are not negative and do not fall under the 0x20
            // test; UTF-8 names stay intact.
            const unsigned char c = static_cast<unsigned char>(projectName[i]);
            const bool unsafe = c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7f;
            const char out = unsafe ? '_' : static_cast<char>(c);
            stem.Append(core::StringView(&out, 1));
        }
        return stem;
    }

    core::WideString SaveFolder(core::Allocator* allocator)
    {
        char buffer[kMaxDataFolder];
        const usize length = platform::LocalAppDataDirectory(buffer, sizeof(buffer));
        // A length of zero or one that does not fit the buffer counts as no folder, and the save
        // folder is then relative to the working directory.
        if (length == 0 || length >= kMaxDataFolder)
            return core::WideString(kSaveFolderName, allocator);
        return core::JoinPath(core::StringView(buffer, length), kSaveFolderName, allocator);
    }

    core::WideString SavePathFor(core::StringView projectName, core::Allocator* allocator)
    {
        core::WideString name = SaveFileStem(projectName, allocator);
        name.Append(".save.xml");
        return core::JoinPath(SaveFolder(allocator).View(), name.View(), allocator);
    }

    SaveSlot::SaveSlot(core::Allocator* allocator) : m_allocator(allocator), m_path(allocator)
    {
        // Creates the first store, so Values and Flush can use m_store without a null test.
        ResetStore();
    }

    SaveSlot::~SaveSlot() = default;

    // Drops all sections, so a reference obtained from Values earlier must not be used after this.
    void SaveSlot::ResetStore()
    {
        m_store.Reset();
        m_store = core::MakeUnique<settings::SettingsStore>(m_allocator, *m_allocator);
    }

    settings::SaveValues& SaveSlot::Values()
    {
        settings::RegisterSettingsTypes();
        const u64 typeId = core::TypeInfoOf<settings::SaveValues>()->id;
        core::Ref<core::ISerializable>* section = m_store->m_sections.Find(typeId);
        // The section is created on first use, also when the store holds a null entry for it. The
        // cast below relies on this id being used for SaveValues alone.
        if (section == nullptr || section->Get() == nullptr)
            section = m_store->m_sections.InsertOrAssign(typeId, core::Ref<core::ISerializable>(
                                                                     core::MakeRef<settings::SaveValues>(m_allocator)));
        return *static_cast<settings::SaveValues*>(section->Get());
    }

    void SaveSlot::Load(core::StringView path)
    {
        m_path = core::WideString(path, m_allocator);
        ResetStore();
        m_changed = false;
        if (m_path.IsEmpty() || !platform::FileExists(m_path.CStr()))
            return;
        // Starts as a failure, so a file that exists but does not open is handled like one that
        // does not parse.
        core::ErrorCode result = core::ErrorCode::Internal;
        {
            // The inner block closes the file before it may be renamed.
            core::FileStream file(m_path.View(), core::FileMode::Read);
            if (file.IsOpen())
                result = ReadSave(file, *m_store);
        }
        if (result == core::ErrorCode::Ok)
            return;
        // A failed read may have filled part of the store, so the game starts from a new one.
        ResetStore();
        core::Result<core::WideString> moved = MoveAsideUnreadable(m_path.View(), m_allocator);
        if (moved.HasValue())
        {
            core::Log(core::LogLevel::Warning, "Save",
                      "could not read the save '{}'; it was moved to '{}', and the game starts from an empty save",
                      m_path.View(), moved.Value().View());
            return;
        }
        core::Log(core::LogLevel::Warning, "Save",
                  "could not read the save '{}', nor move it aside; this run writes no save, so the file stays as it is",
                  m_path.View());
        m_path = core::WideString(m_allocator);
    }

    bool SaveSlot::Flush()
    {
        // An empty path means there is nowhere to write, and this is reported even when nothing
        // has changed.
        if (m_path.IsEmpty())
            return false;
        if (!m_changed)
            return true;
        // Encoding goes to memory first, so a failure there leaves the file on disk untouched.
        core::MemoryStream encoded(m_allocator);
        if (WriteSave(encoded, *m_store) != core::ErrorCode::Ok)
        {
            core::Log(core::LogLevel::Warning, "Save", "could not encode the save '{}'", m_path.View());
            return false;
        }
        MakeFolders(m_path.View(), m_allocator);
        if (core::WriteFileAtomic(m_path.View(), encoded.Data(), m_allocator) != core::ErrorCode::Ok)
        {
            // Every later flush would fail the same way (a read-only folder, a full disk): said once.
            if (!m_writeFailureNamed)
            {
                char reason[128];
                // Fetched before logging, since the log calls could replace the system's last
                // error.
                const usize length = platform::LastSystemError(reason, sizeof(reason));
                core::Log(core::LogLevel::Warning, "Save", "could not write the save '{}'", m_path.View());
                core::Log(core::LogLevel::Warning, "Save", "'{}': {}", m_path.View(),
                          length != 0 ? core::StringView(reason, length) : core::StringView("unknown reason"));
                m_writeFailureNamed = true;
            }
            // The changed mark stays set, so the next flush tries again.
            return false;
        }
        // After a success, a new failure is worth naming again.
        m_writeFailureNamed = false;
        m_changed = false;
        return true;
    }
} // namespace runtime
