#pragma once
// Vector image assets: the serialised VectorImageSource (the SVG document as text), the runtime
// VectorImage the resource manager hands out, and the "vg" resource group with its factory.
// Neither type parses the SVG; users parse the text with ParseSvg and keep the picture.

#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Text/String.h"

namespace resource
{
    struct ResourceFactoryGroup;
}

namespace vg
{
    // The asset document: one field, "svg".
    class VectorImageSource final : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(VectorImageSource, "rtti::vg")

        VectorImageSource() = default;
        void Serialize(core::Serializer& serializer) override;

        core::WideString svg;
    };

    // A loaded vector image: the SVG text, immutable after loading.
    class VectorImage final : public core::Object
    {
        CORE_REFLECTED_OBJECT(VectorImage, "rtti::vg")

        VectorImage() = default;
        core::WideString svg;
    };

    // True when the object is a VectorImageSource (or derives from one).
    bool IsVectorImageSource(const core::Object* object);
    // Registers VectorImageSource with the type and factory registries.
    void RegisterVectorImageTypes();
    // The resource group "vg": VectorImageFactory turning VectorImageSource assets into VectorImages.
    const resource::ResourceFactoryGroup& VectorImageResourceGroup();
} // namespace vg
