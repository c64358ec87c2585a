// Reads the test record from the input with the binary serializer (sections, raw data, counts and
// lengths from the input), over a sized stream and over one that cannot tell its size, then
// writes what was read and reads it back.
#include "FuzzRecord.h"
#include "FuzzSupport.h"
#include "Serialization/BinarySerializer.h"

namespace
{
    // Forwards reads to a memory stream but cannot seek or tell its size, like a pipe.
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

    void ReadRecord(core::Stream& stream)
    {
        fuzz::FuzzRecord record;
        {
            core::BinarySerializer reader(&stream, core::SerializeMode::Read);
            record.Serialize(reader);
            if (!reader.Ok())
                return;
        }
        core::MemoryStream written;
        {
            core::BinarySerializer writer(&written, core::SerializeMode::Write);
            record.Serialize(writer);
        }
        written.Seek(0, core::SeekOrigin::Begin);
        fuzz::FuzzRecord again;
        core::BinarySerializer reader(&written, core::SerializeMode::Read);
        again.Serialize(reader);
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    core::MemoryStream stream;
    stream.Write(data, size);
    stream.Seek(0, core::SeekOrigin::Begin);
    ReadRecord(stream);

    stream.Seek(0, core::SeekOrigin::Begin);
    UnsizedStream unsized(stream);
    ReadRecord(unsized);

    // The serializer through its factory and handle, as the asset loader makes it.
    stream.Seek(0, core::SeekOrigin::Begin);
    core::UniquePtr<core::SerializerHandle> handle = core::BinarySerializerFactory(stream, core::SerializeMode::Read);
    if (handle && handle->serializer != nullptr)
    {
        fuzz::FuzzRecord record;
        record.Serialize(*handle->serializer);
    }
    return 0;
}
