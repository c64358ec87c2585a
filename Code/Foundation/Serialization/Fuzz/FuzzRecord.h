#pragma once
// The small test type the serializer fuzz targets read: one visit touches every operation of the
// Serializer (data versions, every scalar kind, strings, guid, string and byte arrays, nested
// objects, an array of objects, a blob, optional keys, a section and raw data). The same visit
// writes the seed documents, so the seeds are exactly what our writers make of it.

#include "Core/RTTI/TypeInfo.h"
#include "Serialization/Serializer.h"

namespace fuzz
{
    // The records of the test type and its versioned base, for the data versions.
    inline const core::TypeInfo& RecordType()
    {
        static const core::TypeInfo base = [] {
            core::TypeInfo type;
            type.name = "FuzzBase";
            type.nameSpace = "fuzz";
            type.id = core::TypeId("fuzz", "FuzzBase");
            type.dataVersion = 1;
            return type;
        }();
        static const core::TypeInfo record = [] {
            core::TypeInfo type;
            type.name = "FuzzRecord";
            type.nameSpace = "fuzz";
            type.id = core::TypeId("fuzz", "FuzzRecord");
            type.dataVersion = 3;
            type.acceptsOlderData = true;
            type.minDataVersion = 1;
            type.base = &base;
            return type;
        }();
        return record;
    }

    struct FuzzPoint
    {
        f32 x = 0;
        f32 y = 0;
        core::WideString label;
    };

    struct FuzzRecord
    {
        bool flag = false;
        i8 a = 0;
        u8 b = 0;
        i16 c = 0;
        u16 d = 0;
        i32 e = 0;
        u32 f = 0;
        i64 g = 0;
        u64 h = 0;
        f32 i = 0;
        f64 j = 0;
        core::WideString name;
        core::Guid id;
        core::Array<core::WideString> tags;
        core::Array<u8> bytes;
        FuzzPoint origin;
        core::Array<FuzzPoint> points;
        u8 digest[8] = {};
        u32 optional = 0;
        core::WideString sectionText;
        i32 sectionValue = 0;
        u16 extraKnown = 0;
        core::Array<u8> rest;
        bool restKept = false;

        // One visit in either mode. Counts read from the document drive loops that stop at the
        // first error and grow the array one element at a time, never by the stored count.
        void Serialize(core::Serializer& s)
        {
            s.DataVersions(RecordType());
            Fields(s);
            s.PopDataVersions();
        }

        // The fields alone, as an asset's payload holds them.
        void Fields(core::Serializer& s)
        {
            s.Field("flag", flag);
            s.Field("a", a);
            s.Field("b", b);
            s.Field("c", c);
            s.Field("d", d);
            s.Field("e", e);
            s.Field("f", f);
            s.Field("g", g);
            s.Field("h", h);
            s.Field("i", i);
            s.Field("j", j);
            s.Field("name", name);
            s.Field("id", id);
            s.Field("tags", tags);
            s.Field("bytes", bytes);

            s.Key("origin");
            s.BeginObject();
            VisitPoint(s, origin);
            s.EndObject();

            u32 count = static_cast<u32>(points.Size());
            s.Key("points");
            s.BeginArray(count);
            for (u32 k = 0; k < count && s.Ok(); ++k)
            {
                if (s.Mode() == core::SerializeMode::Read)
                    points.PushBack(FuzzPoint{});
                s.BeginObject();
                VisitPoint(s, points[k]);
                s.EndObject();
            }
            s.EndArray();

            s.Key("digest");
            s.Blob(digest, sizeof(digest));

            if (s.Mode() == core::SerializeMode::Write || s.HasKey("optional"))
                s.Field("optional", optional);

            s.Key("section");
            s.BeginObject();
            s.BeginSection();
            s.Field("text", sectionText);
            s.Field("value", sectionValue);
            s.EndSection();
            s.EndObject();

            // A known field, then whatever a newer writer left in the section, kept as raw data.
            s.Key("extra");
            s.BeginObject();
            s.BeginSection();
            s.Field("known", extraKnown);
            restKept = s.RawData(rest);
            s.EndSection();
            s.EndObject();
        }

        static void VisitPoint(core::Serializer& s, FuzzPoint& point)
        {
            s.Field("x", point.x);
            s.Field("y", point.y);
            s.Field("label", point.label);
        }
    };

    // A record filled with values that reach every branch of the writers (escapes, extremes).
    inline FuzzRecord SampleRecord(int variant)
    {
        FuzzRecord r;
        r.flag = variant % 2 == 0;
        r.a = -128;
        r.b = 255;
        r.c = -32768;
        r.d = 65535;
        r.e = -2147483647 - 1;
        r.f = 4294967295u;
        r.g = -9000000000000000000ll;
        r.h = 18446744073709551615ull;
        r.i = variant == 0 ? 0.1f : 3.0e38f;
        r.j = variant == 0 ? 1e-300 : -2.5;
        r.name = core::StringView(variant == 0 ? "plain" : "a < b & \"c\" 'd' \t\n\xc3\xa9");
        r.id = core::Guid(0x0123456789abcdefull, 0xfedcba9876543210ull);
        r.tags.PushBack(core::WideString("one"));
        r.tags.PushBack(core::WideString(""));
        for (int k = 0; k < 3 + variant * 5; ++k)
            r.bytes.PushBack(static_cast<u8>(k * 37));
        r.origin = FuzzPoint{1.5f, -2.0f, core::WideString("origin")};
        for (int k = 0; k < 1 + variant; ++k)
            r.points.PushBack(FuzzPoint{static_cast<f32>(k), 0.25f, core::WideString("p")});
        for (u8 k = 0; k < 8; ++k)
            r.digest[k] = static_cast<u8>(0xF0 + k);
        r.optional = 7;
        r.sectionText = core::StringView("inside the section");
        r.sectionValue = 42;
        r.extraKnown = 9;
        return r;
    }
} // namespace fuzz
