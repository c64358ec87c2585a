// A component block of every replicable kind read from the input: the fields read must write
// back as the same bits, and interpolating between two reads must not fault.
#include "FuzzSupport.h"
#include "NetworkingFuzzSupport.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    netfuzz::AllKindsType();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const core::TypeInfo* type = netfuzz::AllKindsType();
    netfuzz::AllKinds first;
    net::WireReader reader(data, size);
    const u32 read = net::ReadReplicatedFields(reader, core::ObjectRef(&first, type));
    if (read > net::ReplicatedFieldsOf(type).Size())
        std::abort();
    // A complete block writes back bit for bit.
    if (read == net::ReplicatedFieldsOf(type).Size())
    {
        net::WireWriter writer;
        net::WriteReplicatedFields(writer, core::ObjectRef(&first, type));
        core::Span<const u8> written = writer.Bytes();
        if (written.Size() > size || std::memcmp(written.Data(), data, written.Size() - 1) != 0)
            std::abort();
    }
    // The rest of the input as a second state, interpolated towards.
    netfuzz::AllKinds second;
    net::WireReader rest(data + size / 2, size - size / 2);
    net::ReadReplicatedFields(rest, core::ObjectRef(&second, type));
    net::SnapshotSmoother smoother;
    smoother.Record(1, 2, 0.0, core::ObjectRef(&first, type));
    smoother.Record(1, 2, 10.0, core::ObjectRef(&second, type));
    netfuzz::AllKinds sampled;
    const f64 at = size > 0 ? static_cast<f64>(data[0]) / 25.0 : 5.0;
    if (!smoother.Sample(1, 2, at, core::ObjectRef(&sampled, type)))
        std::abort();
    return 0;
}
