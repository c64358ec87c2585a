#pragma once
// The binary form: raw little-endian values with no keys and no markers, array counts as u32,
// and sections as length-prefixed blocks that a reader may skip or keep whole.

#include "Core/IO/BinaryReader.h"
#include "Core/IO/BinaryWriter.h"
#include "Serialization/Serializer.h"

namespace core
{
    // A stream that forwards to a target it does not own; without one it reads and writes nothing.
    class StreamProxy final : public Stream
    {
    public:
        explicit StreamProxy(Stream* target) : m_target(target) {}

        u64 Read(void* buffer, u64 size) override;
        u64 Write(const void* data, u64 size) override;
        i64 Seek(i64 offset, SeekOrigin origin) override;
        i64 Tell() override;
        i64 Size() override;
        bool IsOpen() const override;

        Stream* Target() const { return m_target; }
        void SetTarget(Stream* target) { m_target = target; }

    private:
        Stream* m_target;
    };

    // One open section: the target before it, and the section's own bytes (owned).
    struct SerializerSection
    {
        Stream* previous = nullptr;
        UniquePtr<MemoryStream> bytes;
    };

    // The Serializer over a stream in the binary form. The stream is not owned and must outlive it.
    class BinarySerializer final : public Serializer
    {
    public:
        BinarySerializer(Stream* stream, SerializeMode mode);
        // Open sections are dropped without reaching the stream.
        ~BinarySerializer() override;

        // Bytes a scalar of the kind takes: 1, 2, 4 or 8; 0 for an unknown kind.
        static usize ScalarSize(ScalarKind kind);

        void BeginArray(u32& count) override;
        void Scalar(void* value, ScalarKind kind) override;
        void String(WideString& text) override;
        void Blob(u8* bytes, usize size) override;
        void Guid(core::Guid& id) override;
        void BeginSection() override;
        void EndSection() override;
        bool RawData(Array<u8>& bytes) override;
        bool HasSections() const override { return true; }
        using Serializer::Scalar;

    private:
        // Reads exactly size bytes; records Internal when they do not all arrive.
        bool ReadBytes(void* buffer, usize size);
        // Writes the bytes; records Internal on a short write.
        bool WriteBytes(const void* data, usize size);
        // Whether a declared length or count may be taken from what the current target holds.
        bool Plausible(u64 length);
        // Appends up to `length` bytes of the current target to `out`, in bounded pieces; false on a short read.
        bool ReadInto(u64 length, Array<u8>& out);

        StreamProxy m_proxy;
        BinaryReader m_reader;
        BinaryWriter m_writer;
        Array<SerializerSection> m_sections;
    };

    // Holds one binary serializer over a stream; Finish does nothing (bytes go out as they are made).
    class BinarySerializerHandle final : public SerializerHandle
    {
    public:
        BinarySerializerHandle(Stream& stream, SerializeMode mode);

    private:
        BinarySerializer m_serializer;
    };

    // A binary serializer handle over the stream in either mode, on the default allocator.
    UniquePtr<SerializerHandle> BinarySerializerFactory(Stream& stream, SerializeMode mode);
} // namespace core
