#pragma once
// Shared helpers of the serializer tests: hand-made type records and a stream of unknown size.

#include "Core/RTTI/TypeInfo.h"
#include "Core/IO/Stream.h"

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
} // namespace serializationtest
