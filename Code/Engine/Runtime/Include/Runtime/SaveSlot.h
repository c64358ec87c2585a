#pragma once
// SaveSlot: a run's save: the file path, the settings store whose SaveValues section holds the
// values, and whether a value changed since the last load or write. Saves are written whole
// through a temporary and a rename; an unreadable file is moved aside, never overwritten.

#include "Core/Memory/Allocator.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class Stream;
} // namespace core

namespace settings
{
    class SaveValues;
    class SettingsStore;
} // namespace settings

namespace runtime
{
    class SaveSlot
    {
    public:
        // No path, an empty store.
        explicit SaveSlot(core::Allocator* allocator = core::DefaultAllocator());
        // Releases the store without writing.
        ~SaveSlot();
        SaveSlot(const SaveSlot&) = delete;
        SaveSlot& operator=(const SaveSlot&) = delete;

        // Starts from an empty store at the path and reads the file there when one exists; an
        // unreadable file is moved aside (or, when that fails, the path is dropped).
        void Load(core::StringView path);
        // Writes the save when it changed: true when the file is up to date, false without a
        // path or when the write failed (the changed flag then stays set).
        bool Flush();
        // The values section, created when the store has none.
        settings::SaveValues& Values();
        void MarkChanged() { m_changed = true; }
        bool IsChanged() const { return m_changed; }
        bool HasPath() const { return !m_path.IsEmpty(); }
        core::StringView Path() const { return m_path.View(); }
        settings::SettingsStore& Store() { return *m_store; }

    private:
        void ResetStore();

        core::Allocator* m_allocator;
        core::WideString m_path;
        core::UniquePtr<settings::SettingsStore> m_store;
        bool m_changed = false;
        // The last write failed and was reported: further failures stay quiet until one succeeds.
        bool m_writeFailureNamed = false;
    };

    // Reads a save document from the stream into the store (the reader SaveSlot::Load uses).
    core::ErrorCode ReadSave(core::Stream& source, settings::SettingsStore& store);
    // Writes the store as a save document into the stream.
    core::ErrorCode WriteSave(core::Stream& destination, settings::SettingsStore& store);
    // Renames the file to path + ".unreadable" (or ".unreadable-2", "-3", ... when taken) without
    // ever replacing a file; the new path, or Internal.
    core::Result<core::WideString> MoveAsideUnreadable(core::StringView path, core::Allocator* allocator);
    // The project name as one path component: '/', '\\', ':', NUL and control characters become
    // '_'; "", "." and ".." become "project".
    core::WideString SaveFileStem(core::StringView projectName, core::Allocator* allocator);
    // The save folder: the user's local data folder joined with the game's folder name, or that
    // name alone (relative) when the data folder is unknown or too long.
    core::WideString SaveFolder(core::Allocator* allocator);
    // SaveFolder joined with "<stem>.save.xml".
    core::WideString SavePathFor(core::StringView projectName, core::Allocator* allocator);
} // namespace runtime
