#pragma once
// The owner of a loaded dynamic library.

#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    // Holds a library handle (null when empty) and unloads it on destruction. Move-only.
    class DynamicLibrary
    {
    public:
        DynamicLibrary() = default;
        ~DynamicLibrary() { Unload(); }
        DynamicLibrary(const DynamicLibrary&) = delete;
        DynamicLibrary& operator=(const DynamicLibrary&) = delete;
        // Takes the handle, leaving `other` empty.
        DynamicLibrary(DynamicLibrary&& other) noexcept : m_handle(other.m_handle) { other.m_handle = nullptr; }
        // Unloads this library first, then takes the handle (nothing for self-assignment).
        DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

        // An owner of the loaded library, empty when it could not be loaded.
        static DynamicLibrary Open(StringView path);
        // The loaded library's bare handle, or null; the caller unloads it.
        static void* OpenHandle(StringView path);

        // Unloads what it holds, then loads the path: Ok, or NotFound when nothing was loaded.
        ErrorCode Load(StringView path);
        bool IsLoaded() const { return m_handle != nullptr; }
        // Unloads when loaded and clears the handle.
        void Unload();
        // The exported symbol's address, or null (also when empty).
        void* FindSymbol(const char* name) const;
        // The handle, still owned by this object.
        void* Handle() const { return m_handle; }

    private:
        void* m_handle = nullptr;
    };
} // namespace core
