// Reads the test record from the input through the XML serializer's read handle (which parses the
// text), then writes what was read as text and reads that back.
#include "FuzzRecord.h"
#include "FuzzSupport.h"
#include "Xml/XmlSerializer.h"

namespace
{
    bool ReadRecord(core::Stream& stream, fuzz::FuzzRecord& record)
    {
        core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
        if (!handle || handle->serializer == nullptr)
            return false;
        core::Serializer& s = *handle->serializer;
        record.Serialize(s);
        core::WideString location;
        s.Location(location);
        return s.Ok();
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
    fuzz::FuzzRecord record;
    if (!ReadRecord(stream, record))
        return 0;

    core::MemoryStream written;
    core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(written, core::SerializeMode::Write);
    if (!handle || handle->serializer == nullptr)
        return 0;
    record.Serialize(*handle->serializer);
    handle->Finish(written);
    written.Seek(0, core::SeekOrigin::Begin);
    fuzz::FuzzRecord again;
    (void)ReadRecord(written, again);
    return 0;
}
