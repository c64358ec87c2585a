// Reads the input as a physics document: the first byte picks the record (the four components, the
// scene settings, the two asset sources) and the encoding (binary or XML); the rest is the document.
// Whatever reads is written again in the same encoding, and that must read back to the same bytes.
#include "FuzzSupport.h"
#include "PhysicsDataRecords.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
    void Require(bool condition, const char* what)
    {
        if (condition)
            return;
        std::fprintf(stderr, "physics data fault: %s\n", what);
        std::abort();
    }

    template <class T>
    void RoundTrip(const u8* data, size_t size, bool xmlText)
    {
        T record;
        if (!physicsfuzz::Read(record, data, size, xmlText))
            return;
        core::Array<u8> first;
        Require(physicsfuzz::Write(record, first, xmlText), "write after a good read");
        T again;
        Require(physicsfuzz::Read(again, first.Data(), first.Size(), xmlText), "reading our own document");
        core::Array<u8> second;
        Require(physicsfuzz::Write(again, second, xmlText), "second write");
        Require(first.Size() == second.Size() && std::memcmp(first.Data(), second.Data(), first.Size()) == 0,
                "documents differ after a round trip");
    }
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::InstallCheckHook();
    rtti::engine::physics::EnsureTypesRegistered();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size < 1)
        return 0;
    u8 selector = data[0];
    bool xmlText = (selector & 0x80) != 0;
    switch ((selector & 0x7F) % 7)
    {
    case 0:
        RoundTrip<physics::RigidBodyComponent>(data + 1, size - 1, xmlText);
        break;
    case 1:
        RoundTrip<physics::ColliderComponent>(data + 1, size - 1, xmlText);
        break;
    case 2:
        RoundTrip<physics::JointComponent>(data + 1, size - 1, xmlText);
        break;
    case 3:
        RoundTrip<physics::CharacterComponent>(data + 1, size - 1, xmlText);
        break;
    case 4:
        RoundTrip<physics::PhysicsSceneSettings>(data + 1, size - 1, xmlText);
        break;
    case 5:
        RoundTrip<physicsfuzz::ShapeSourceRecord>(data + 1, size - 1, xmlText);
        break;
    default:
        RoundTrip<physicsfuzz::MaterialSourceRecord>(data + 1, size - 1, xmlText);
        break;
    }
    return 0;
}
