#pragma once
// The envelope every asset document begins with: the asset's Guid, the namespace and name of its
// type and, in text documents, a source text; then the type's "dataVersions" and the "payload".
// Sidecars are further files of an asset beside its document, named after it.

#include "Core/Math/Guid.h"
#include "Core/Object.h"
#include "Core/RefCounted.h"
#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class AssetEntry;
    class Stream;

    // The envelope without the payload.
    struct EnvelopeHeader
    {
        core::Guid guid;
        WideString typeNamespace;
        WideString typeName;
        WideString source;
        bool hasSource = false;
    };

    // A document read whole: the new object, or a message saying why there is none.
    using EnvelopeResult = Result<Ref<ISerializable>, WideString>;

    // Reads a whole document through the entry's catalog; with checkIdentity the document must also
    // carry the entry's Guid and type.
    EnvelopeResult ReadEnvelope(AssetEntry& entry, Stream& stream, bool checkIdentity);

    // A sidecar name is not empty and holds no '.', '/' or '\'.
    bool IsValidSidecarName(StringView name);
    // Removes ".data" (isData true) or else ".bin" (isData false) from a file name; false when it has neither.
    bool StripSidecarExtension(StringView fileName, StringView& rest, bool& isData);
} // namespace core
