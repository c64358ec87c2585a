#include "Core/Platform/DynamicLibrary.h"

#include "Core/Platform/Platform.h"

namespace core
{
    DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
    {
        if (this != &other)
        {
            Unload();
            m_handle = other.m_handle;
            other.m_handle = nullptr;
        }
        return *this;
    }

    DynamicLibrary DynamicLibrary::Open(StringView path)
    {
        DynamicLibrary library;
        library.m_handle = OpenHandle(path);
        return library;
    }

    void* DynamicLibrary::OpenHandle(StringView path)
    {
        WideString terminated(path);
        return platform::LoadLibrary(terminated.CStr());
    }

    ErrorCode DynamicLibrary::Load(StringView path)
    {
        Unload();
        m_handle = OpenHandle(path);
        return m_handle != nullptr ? ErrorCode::Ok : ErrorCode::NotFound;
    }

    void DynamicLibrary::Unload()
    {
        if (m_handle != nullptr)
        {
            platform::UnloadLibrary(m_handle);
            m_handle = nullptr;
        }
    }

    void* DynamicLibrary::FindSymbol(const char* name) const
    {
        return platform::FindSymbol(m_handle, name);
    }
} // namespace core
