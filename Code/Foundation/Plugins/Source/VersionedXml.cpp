/*
 * Reads and writes one object as XML, with the data versions of the object's type in force around
 * its Serialize call. Both directions run that same method, and each DataVersions call is paired
 * with a PopDataVersions.
 */
#include "Plugins/VersionedXml.h"

#include "Core/Object.h"
#include "Xml/XmlSerializer.h"

namespace plugins
{
    core::ErrorCode ReadVersionedXml(core::Stream& stream, core::ISerializable& object)
    {
        core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return core::ErrorCode::Internal;
        core::Serializer& s = *handle->serializer;
        s.DataVersions(*object.GetType());
        object.Serialize(s);
        s.PopDataVersions();
        // Serialize reports nothing itself, so failures are picked up from the serializer's state.
        return s.Ok() ? core::ErrorCode::Ok : s.Error();
    }

    core::WideString WriteVersionedXml(core::ISerializable& object)
    {
        xml::XmlSerializer s(core::DefaultAllocator());
        s.DataVersions(*object.GetType());
        object.Serialize(s);
        s.PopDataVersions();
        core::WideString text;
        s.WriteText(text);
        return text;
    }
} // namespace plugins
