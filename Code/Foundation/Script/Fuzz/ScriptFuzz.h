#pragma once
// The input layout of the script fuzz targets: byte 0 picks the encoding (even: binary, odd:
// XML), the rest is the document. Writing and reading go through our own serializers.

#include "Core/IO/Stream.h"
#include "Core/Object.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <vector>

namespace scriptfuzz
{
    inline core::UniquePtr<core::SerializerHandle> Open(core::Stream& stream, bool text, core::SerializeMode mode)
    {
        return text ? xml::XmlSerializerFactory(stream, mode) : core::BinarySerializerFactory(stream, mode);
    }

    // Reads the bytes into the object; true when the serializer reports no error.
    template <class Object>
    bool Read(Object& object, const u8* data, size_t size, bool text)
    {
        core::MemoryStream stream;
        stream.Write(data, size);
        stream.Seek(0, core::SeekOrigin::Begin);
        core::UniquePtr<core::SerializerHandle> handle = Open(stream, text, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return false;
        object.Serialize(*handle->serializer);
        return handle->serializer->Ok();
    }

    // The object written in the encoding; empty when writing failed.
    template <class Object>
    std::vector<u8> Write(Object& object, bool text)
    {
        core::MemoryStream stream;
        core::UniquePtr<core::SerializerHandle> handle = Open(stream, text, core::SerializeMode::Write);
        if (!handle || handle->serializer == nullptr)
            return {};
        object.Serialize(*handle->serializer);
        if (!handle->serializer->Ok())
            return {};
        handle->Finish(stream);
        core::Span<const u8> bytes = stream.Data();
        return std::vector<u8>(bytes.Data(), bytes.Data() + bytes.Size());
    }

    // A seed input: the encoding byte, then the document.
    inline std::vector<u8> MakeInput(bool text, const std::vector<u8>& document)
    {
        std::vector<u8> input;
        input.push_back(text ? 1 : 0);
        input.insert(input.end(), document.begin(), document.end());
        return input;
    }
} // namespace scriptfuzz
