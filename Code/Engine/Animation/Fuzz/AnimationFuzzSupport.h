#pragma once
// Reading and writing the animation Sources as documents, and the sample records the seed writer
// starts from, shared by the animation fuzz targets and their seeds.

#include "Animation/AnimationAssets.h"
#include "Core/IO/Stream.h"
#include "Serialization/BinarySerializer.h"
#include "FuzzSupport.h"
#include "Xml/XmlSerializer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace animfuzz
{
    // The first input byte: bit 7 picks the text encoding, the rest steers the target.
    inline constexpr u8 kTextBit = 0x80;

    inline void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "animation fuzz fault: %s\n", what);
        std::abort();
    }

    // Reads the document into the source; false when the serializer recorded a failure.
    inline bool Read(core::ISerializable& source, const u8* data, usize size, bool text)
    {
        return xml::ReadDocumentBytes(source, data, size, text);
    }

    // Writes the source as a whole document into out.
    inline bool Write(core::ISerializable& source, core::Array<u8>& out, bool text)
    {
        return xml::WriteDocumentBytes(source, out, text);
    }

    // Writing what was read, reading that back and writing again gives the same bytes.
    template <class Source>
    void RequireStableRoundTrip(Source& read, bool text)
    {
        core::Array<u8> first;
        Require(Write(read, first, text), "write after a good read");
        Source again;
        Require(Read(again, first.Data(), first.Size(), text), "reading our own document");
        core::Array<u8> second;
        Require(Write(again, second, text), "second write");
        Require(first.Size() == second.Size() &&
                    (first.IsEmpty() || std::memcmp(first.Data(), second.Data(), first.Size()) == 0),
                "documents differ after a round trip");
    }

    // LLVMFuzzerInitialize of every animation target.
    inline int Initialize()
    {
        fuzz::InstallCheckHook();
        animation::RegisterAnimationTypes();
        return 0;
    }

    // The input's document (after the selector byte) read into source and checked to round-trip;
    // false when there is none or it does not read.
    template <class Source>
    bool ReadInput(const u8* data, size_t size, Source& source)
    {
        if (size < 1)
            return false;
        bool text = (data[0] & kTextBit) != 0;
        if (!Read(source, data + 1, size - 1, text))
            return false;
        RequireStableRoundTrip(source, text);
        return true;
    }
} // namespace animfuzz
