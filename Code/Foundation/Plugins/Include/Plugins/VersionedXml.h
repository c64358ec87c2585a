#pragma once
// One serialisable object as a whole XML document, with its data-version record first (the form
// of the plugin manifest and the project file).

#include "Core/Result.h"
#include "Core/Text/String.h"

namespace core
{
    class ISerializable;
    class Stream;
} // namespace core

namespace plugins
{
    // Reads the object from the stream's XML text, checking the data versions of its type: Ok, the
    // serializer's first error, or Internal when no reading serializer could be made.
    core::ErrorCode ReadVersionedXml(core::Stream& stream, core::ISerializable& object);
    // The object's XML text with the data versions of its type.
    core::WideString WriteVersionedXml(core::ISerializable& object);
} // namespace plugins
