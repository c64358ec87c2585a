#pragma once
// Shared helpers of the serializer tests: hand-made type records and a stream of unknown size.

#include "Core/IO/Stream.h"
#include "Core/Memory/Allocator.h"
#include "Core/RTTI/TypeInfo.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace serializationtest
{
    // A type record with only what the data versions read.
    inline core::TypeInfo MakeType(const char* name, u32 version, const core::TypeInfo* base = nullptr)
    {
        core::TypeInfo type;
        type.name = name;
        type.nameSpace = "test";
        type.id = core::TypeId("test", name);
        type.dataVersion = version;
        type.base = base;
        return type;
    }

    // Forwards to the default allocator and counts the bytes asked for.
    class CountingAllocator final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            requested += size;
            return core::DefaultAllocator()->Allocate(size, alignment);
        }
        void Free(void* pointer) override { core::DefaultAllocator()->Free(pointer); }

        usize requested = 0;
    };

    // Forwards to a memory stream but cannot tell its size or position.
    class UnsizedStream final : public core::Stream
    {
    public:
        explicit UnsizedStream(core::Stream& inner) : m_inner(inner) {}
        u64 Read(void* buffer, u64 size) override { return m_inner.Read(buffer, size); }
        u64 Write(const void* data, u64 size) override { return m_inner.Write(data, size); }
        i64 Seek(i64, core::SeekOrigin) override { return -1; }
        i64 Tell() override { return -1; }
        i64 Size() override { return -1; }
        bool IsOpen() const override { return true; }

    private:
        core::Stream& m_inner;
    };

    // A fresh temporary folder, removed with everything in it at the end of its scope.
    class TempFolder
    {
    public:
        TempFolder()
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "serializationtest-XXXXXX").string();
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (mkdtemp(buffer.data()) != nullptr)
                m_path = buffer.data();
        }
        ~TempFolder()
        {
            std::error_code error;
            if (!m_path.empty())
                std::filesystem::remove_all(m_path, error);
        }
        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;

        const std::string& Path() const { return m_path; }
        // The folder joined with a relative name.
        std::string operator/(const std::string& name) const { return m_path + "/" + name; }

    private:
        std::string m_path;
    };

    // Replaces a host file with the bytes.
    inline void WriteHostFile(const std::string& path, const std::string& bytes)
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // The whole content of a host file ("" when missing).
    inline std::string ReadHostFile(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
} // namespace serializationtest
