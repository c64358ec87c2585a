// Reads the input as an asset document, text and binary: the envelope header alone, then the whole
// document with and without the identity check, through catalogs of each format.
#include "FuzzAsset.h"
#include "FuzzSupport.h"

namespace
{
    // Catalogs need a mount; the envelope reader is handed its stream directly, so an empty one
    // (a pack that does not exist) serves.
    core::PackFileSystem& EmptyMount()
    {
        static core::PackFileSystem mount{core::StringView("/nonexistent/fuzz.rpak")};
        return mount;
    }

    void ReadAs(fuzz::FuzzCatalog& catalog, const u8* data, size_t size)
    {
        core::MemoryStream stream;
        stream.Write(data, size);

        stream.Seek(0, core::SeekOrigin::Begin);
        core::EnvelopeHeader header;
        (void)catalog.catalog.ReadHeader(stream, header);

        for (bool checkIdentity : {false, true})
        {
            stream.Seek(0, core::SeekOrigin::Begin);
            core::EnvelopeResult result = core::ReadEnvelope(*catalog.entry, stream, checkIdentity);
            (void)result;
        }
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    static fuzz::FuzzCatalog text(&EmptyMount(), true);
    static fuzz::FuzzCatalog binary(&EmptyMount(), false);
    ReadAs(text, data, size);
    ReadAs(binary, data, size);
    return 0;
}
