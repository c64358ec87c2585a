// A second translation unit for the type-record tests: it declares types whose spelling repeats
// that of other types in TypeInfoTests.cpp.

#include "Core/Reflection/Variant.h"

namespace
{
    struct Sample
    {
        double values[3];
    };
} // namespace

// The record of this unit's own Sample, and a Variant holding one.
const core::TypeInfo* OtherUnitSampleType() { return core::TypeInfoOf<Sample>(); }
core::Variant OtherUnitSample() { return core::Variant(Sample{{1, 2, 3}}); }
