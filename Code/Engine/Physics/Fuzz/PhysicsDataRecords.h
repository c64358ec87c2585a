/*
 * Moves a record to and from bytes through a single Visit function, so reading and writing make
 * the same sequence of serializer calls. Read loads the caller's bytes into a memory stream and
 * visits the record in read mode; Write visits it in write mode and appends the stream's bytes to
 * the output. The caller picks XML or binary with xmlText and must pass the same choice for both
 * directions, as nothing here detects the encoding.
 */
#pragma once
// Reading and writing the physics records as documents, for the data fuzz target and its seeds.

#include "Core/IO/Stream.h"
#include "Physics/PhysicsAssets.h"
#include "Physics/PhysicsComponents.h"
#include "Serialization/BinarySerializer.h"
#include "Xml/XmlSerializer.h"

namespace physicsfuzz
{
    // The asset sources as plain records (their documents carry no data-version entry).
    struct ShapeSourceRecord
    {
        core::Ref<physics::CollisionShapeSource> source = core::MakeRef<physics::CollisionShapeSource>(core::DefaultAllocator());
        void Serialize(core::Serializer& s) { source->Serialize(s); }
        // Visit tests only whether this name exists, not its value, so setting it to true would
        // not bring the version entry back.
        static constexpr bool kVersioned = false;
    };
    struct MaterialSourceRecord
    {
        core::Ref<physics::PhysicalMaterialSource> source = core::MakeRef<physics::PhysicalMaterialSource>(core::DefaultAllocator());
        void Serialize(core::Serializer& s) { source->Serialize(s); }
        static constexpr bool kVersioned = false;
    };

    template <class T>
    void Visit(core::Serializer& s, T& record)
    {
        if constexpr (requires { T::kVersioned; })
            record.Serialize(s);
        else
        {
            // The versions pushed here apply to the record's Serialize call and are popped
            // straight after it, which keeps the two calls paired.
            s.DataVersions(*core::TypeInfoOf<T>());
            record.Serialize(s);
            s.PopDataVersions();
        }
    }

    // Reads the document into record; false when the serializer recorded a failure.
    template <class T>
    bool Read(T& record, const u8* data, usize size, bool xmlText)
    {
        core::MemoryStream stream;
        stream.Write(data, size);
        // Writing leaves the stream at its end, so it is rewound before a serializer reads from
        // it.
        stream.Seek(0, core::SeekOrigin::Begin);
        if (xmlText)
        {
            core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
            // XML can fail before any field is read, so the serializer's state is checked here as
            // well as after the visit.
            if (!handle || handle->serializer == nullptr || !handle->serializer->Ok())
                return false;
            Visit(*handle->serializer, record);
            return handle->serializer->Ok();
        }
        core::BinarySerializer reader(&stream, core::SerializeMode::Read);
        Visit(reader, record);
        return reader.Ok();
    }

    // Writes record as a whole document into out.
    template <class T>
    bool Write(T& record, core::Array<u8>& out, bool xmlText)
    {
        core::MemoryStream stream;
        bool ok;
        if (xmlText)
        {
            core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
            if (!handle || handle->serializer == nullptr)
                return false;
            Visit(*handle->serializer, record);
            ok = handle->serializer->Ok();
            // Finish has to run before the stream's bytes are copied out below.
            handle->Finish(stream);
        }
        else
        {
            core::BinarySerializer writer(&stream, core::SerializeMode::Write);
            Visit(writer, record);
            ok = writer.Ok();
        }
        // Appended rather than replaced: DataSeed has already put its selector byte in out. The
        // copy is made even when ok is false.
        for (u8 b : stream.Data())
            out.PushBack(b);
        return ok;
    }
} // namespace physicsfuzz
