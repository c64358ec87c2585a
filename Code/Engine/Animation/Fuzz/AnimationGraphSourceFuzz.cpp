// Reads the input as a graph document (first byte: encoding) and builds the graph with a resource
// manager that has no catalog, so every clip reference resolves to nothing. Whatever reads must
// write and read back to the same bytes, and the graph must hold what the document holds.
#include "AnimationFuzzSupport.h"
#include "Animation/AnimationGraph.h"
#include "Resource/ResourceManager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return animfuzz::Initialize(); }

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    animation::AnimationGraphSource source;
    if (!animfuzz::ReadInput(data, size, source))
        return 0;

    resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
    core::Ref<animation::AnimationGraph> graph = core::MakeRef<animation::AnimationGraph>(core::DefaultAllocator());
    source.BuildGraph(manager, *graph);
    animfuzz::Require(graph->Parameters().Size() == source.paramNames.Size(), "parameter count");
    animfuzz::Require(graph->Layers().Size() == source.layers.Size(), "layer count");
    for (usize l = 0; l < source.layers.Size(); ++l)
    {
        const animation::AnimationGraphLayer& layer = *graph->Layers()[l];
        animfuzz::Require(layer.States().Size() == source.layers[l].states.Size(), "state count");
        if (const animation::MaskWeights* mask = layer.Mask())
            for (i32 i = 0; i < mask->Size(); ++i)
                animfuzz::Require(mask->Weight(i) >= 0.0f && mask->Weight(i) <= 1.0f, "mask weight outside [0, 1]");
        for (const core::UniquePtr<animation::AnimationGraphState>& state : layer.States())
        {
            animation::AnimationGraphNode* node = state->Node();
            animfuzz::Require(node != nullptr, "a state without a node");
            if (node->Kind() == animation::kNodeBlend1D)
            {
                const auto& entries = static_cast<animation::BlendNode1D*>(node)->Entries();
                for (usize i = 1; i < entries.Size(); ++i)
                    animfuzz::Require(!(entries[i].threshold < entries[i - 1].threshold), "1D entries out of order");
            }
        }
    }
    return 0;
}
