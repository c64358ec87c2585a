// Reads the input with every WireReader operation, in an order the input chooses, and checks the
// reader's promises: it never reads past the end, Remaining only shrinks, and a failed reader
// stays failed and yields zeros.
#include "FuzzSupport.h"
#include "Net/WireStream.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the operations' seed; the rest is the stream.
    u32 choice = data[0];
    net::WireReader reader(data + 1, size - 1);
    net::WireWriter echo;
    std::vector<u8> bytes;
    u64 remaining = reader.Remaining();
    for (int step = 0; step < 4096 && !reader.AtEnd(); ++step)
    {
        choice = choice * 1103515245u + 12345u;
        bool wasOk = reader.Ok();
        switch ((choice >> 16) % 12)
        {
        case 0: echo.WriteBits(reader.ReadBits((choice >> 8) % 33), (choice >> 8) % 33); break;
        case 1: echo.WriteBool(reader.ReadBool()); break;
        case 2: echo.WriteU8(reader.ReadU8()); break;
        case 3: echo.WriteU16(reader.ReadU16()); break;
        case 4: echo.WriteU32(reader.ReadU32()); break;
        case 5: echo.WriteU64(reader.ReadU64()); break;
        case 6: echo.WriteFloat(reader.ReadFloat()); break;
        case 7: echo.WriteVarUint(reader.ReadVarUint()); break;
        case 8:
        {
            u32 count = reader.ReadSize();
            // A size is never larger than what is left, so it never sizes more than the input.
            if (count > size)
                std::abort();
            bytes.resize(count);
            reader.ReadBytes(core::Span<u8>(bytes.data(), bytes.size()));
            echo.WriteBytes(core::Span<const u8>(bytes.data(), bytes.size()));
            break;
        }
        case 9:
        {
            u32 bits = 1 + (choice >> 8) % 32;
            f32 value = reader.ReadFloatRanged(-100.0f, 100.0f, bits);
            if (!(value >= -100.0f && value <= 100.0f))
                std::abort();
            echo.WriteFloatRanged(value, -100.0f, 100.0f, bits);
            break;
        }
        case 10: echo.WriteI32(reader.ReadI32()); break;
        default:
        {
            bytes.resize((choice >> 8) % 16);
            reader.ReadBytes(core::Span<u8>(bytes.data(), bytes.size()));
            break;
        }
        }
        if (reader.Remaining() > remaining || (!wasOk && reader.Ok()))
            std::abort();
        remaining = reader.Remaining();
        if (!reader.Ok() && (reader.ReadU32() != 0 || reader.ReadVarUint() != 0))
            std::abort();
    }
    (void)echo.Bytes();
    return 0;
}
