/*
 * Turns a serializable object into a byte string and back, in memory, so tests can compare, edit
 * or cut the stored form. The flag picks XML when true and binary when false, and must be the same
 * for both directions.
 */
#pragma once
// Writing an object through the text or binary serializer, and reading it back from those bytes.

#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

#include <string>

#include <gtest/gtest.h>

namespace particletest
{
    inline std::string Bytes(core::ISerializable& object, bool text)
    {
        core::MemoryStream stream;
        if (text)
        {
            core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
            object.Serialize(*handle->serializer);
            EXPECT_TRUE(handle->serializer->Ok());
            // The XML reaches the stream only complete after Finish, so it has to come before the
            // data is taken.
            handle->Finish(stream);
        }
        else
        {
            core::BinarySerializer writer(&stream, core::SerializeMode::Write);
            object.Serialize(writer);
            EXPECT_TRUE(writer.Ok());
        }
        core::Span<const u8> data = stream.Data();
        // Built with a length, because binary data may hold zero bytes.
        return std::string(reinterpret_cast<const char*>(data.Data()), data.Size());
    }

    inline bool Read(core::ISerializable& object, const std::string& bytes, bool text)
    {
        core::MemoryStream stream;
        stream.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end; reading must start at 0.
        stream.Seek(0, core::SeekOrigin::Begin);
        if (text)
        {
            core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
            if (!handle || handle->serializer == nullptr || !handle->serializer->Ok())
                return false;
            object.Serialize(*handle->serializer);
            return handle->serializer->Ok();
        }
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        object.Serialize(reader);
        return reader.Ok();
    }

} // namespace particletest
