#pragma once
// Handles, descriptions, usages and attachments of the render graph, and the once-only work its frames record.
#include "Core/Base.h"
#include "Rhi/Types.h"

namespace render
{
    // Handle of a render-graph texture or buffer; good only in the frame it was declared in.
    struct RenderGraphResource
    {
        u32 index = 0xFFFFFFFFu;
        u32 version = 0;
        bool IsValid() const { return index != 0xFFFFFFFFu; }
        friend bool operator==(const RenderGraphResource& a, const RenderGraphResource& b)
        {
            return a.index == b.index && a.version == b.version;
        }
    };

    // Whether a record is a texture or a buffer.
    enum class RenderGraphResourceKind : u8 { Texture = 0, Buffer = 1 };
    // Who made a record's GPU objects and how long they live.
    enum class RenderGraphResourceOrigin : u8 { Transient = 0, Persistent = 1, Imported = 2 };
    // How a transient texture's size follows the reference size.
    enum class RenderGraphSize : u8 { Full = 0, Half = 1, Quarter = 2, Absolute = 3 };

    // Description of a transient texture; relative sizes resolve against the graph's reference size.
    struct RenderGraphTextureDesc
    {
        u32 format = 0;
        RenderGraphSize sizeMode = RenderGraphSize::Full;
        u32 width = 0, height = 0;
        u32 arrayLayers = 1, mipLevels = 1, sampleCount = 1;
        u32 usage = 0;

        RenderGraphTextureDesc() = default;
        RenderGraphTextureDesc(u32 format_, u32 width_, u32 height_)
            : format(format_), sizeMode(RenderGraphSize::Absolute), width(width_), height(height_) {}
        RenderGraphTextureDesc(u32 format_, RenderGraphSize mode) : format(format_), sizeMode(mode) {}

        // The device description of this texture (pool key), labelled with the record's name.
        rhi::TextureDesc ToTextureDesc(core::StringView label) const;
    };

    // Description of a transient buffer.
    struct RenderGraphBufferDesc
    {
        u64 size = 0;
        u32 usage = 0;
    };

    // Mips and layers a usage touches; all zero means the whole resource.
    struct SubresourceRange
    {
        u32 baseMip = 0, mipCount = 0, baseLayer = 0, layerCount = 0;
        bool IsWhole() const { return baseMip == 0 && mipCount == 0 && baseLayer == 0 && layerCount == 0; }
    };

    // How a pass uses a resource.
    enum class RenderGraphAccess : u8
    {
        ReadTexture = 0, ReadBuffer, DepthAttachmentRead, CopySource, ReadDepth, ColorAttachmentWrite,
        DepthAttachmentWrite, StorageWrite, CopyDest, StorageReadWrite, DepthAttachmentReadWrite, ColorAttachmentReadWrite,
    };
    // The resource state an access requires (0 for unknown values).
    u32 AccessState(RenderGraphAccess access);
    bool AccessReads(RenderGraphAccess access);
    bool AccessWrites(RenderGraphAccess access);

    // One resource use of a pass.
    struct RenderGraphUsage
    {
        RenderGraphResource resource;
        RenderGraphAccess access = RenderGraphAccess::ReadTexture;
        SubresourceRange range;
    };

    enum class RenderGraphPassType : u8 { Raster = 0, Compute = 1, Encoder = 2 };

    // A colour attachment slot of a raster pass.
    struct RenderGraphColorAttachment
    {
        RenderGraphResource texture;
        rhi::LoadOp loadOp = rhi::LoadOp::Clear;
        rhi::StoreOp storeOp = rhi::StoreOp::Store;
        f32 clearColor[4] = {0, 0, 0, 1};
        SubresourceRange range;
        RenderGraphResource resolveTarget;
    };

    // The depth attachment of a raster pass.
    struct RenderGraphDepthAttachment
    {
        bool present = false;
        RenderGraphResource texture;
        rhi::LoadOp depthLoadOp = rhi::LoadOp::Clear;
        rhi::StoreOp depthStoreOp = rhi::StoreOp::Store;
        f32 clearDepth = 0;
        bool readOnly = false;
        rhi::LoadOp stencilLoadOp = rhi::LoadOp::DontCare;
        rhi::StoreOp stencilStoreOp = rhi::StoreOp::Discard;
        u32 clearStencil = 0;
        SubresourceRange range;
    };

    class RenderGraph;
    class RenderGraphPassBuilder;

    // Work the GPU must be given once (an environment capture, a bake, a first upload, the first
    // fill of a history), kept by whoever keeps what it makes. A try declares its passes in one
    // frame of a graph, each naming the work (RenderGraphPassBuilder::Completes, or
    // RenderGraph::PassesComplete); the graph's Execute of that frame settles it: done only when
    // every one of them was recorded. A pass culled, skipped or never run, one whose draws the
    // device left out (its pipeline still being made), or a frame never executed leaves it to do.
    // The graph reads it only inside the Execute of the frame that declared the try.
    class OnceWork
    {
    public:
        // Whether the work is to be declared in the graph's current frame: never done, asked for
        // again, or its last try not wholly recorded (false while this frame's try is declared).
        bool Due(const RenderGraph& graph);
        // Starts a try in the graph's current frame; the passes declared for it name it.
        void Begin(const RenderGraph& graph);
        // Whether the last try was wholly recorded by its frame's Execute.
        bool Done() const { return m_state == State::Done; }
        // Asks for the work again: what it made is out of date or gone.
        void Redo() { m_state = State::ToDo; }
        // Tries begun so far.
        u64 Tries() const { return m_tries; }

    private:
        friend class RenderGraph;
        friend class RenderGraphPassBuilder;
        enum class State : u8
        {
            ToDo,
            Trying,
            Done
        };

        State m_state = State::ToDo;
        // The graph and frame of the try (compared, never followed).
        const RenderGraph* m_graph = nullptr;
        u64 m_frame = 0;
        u32 m_declared = 0;
        u32 m_recorded = 0;
        u64 m_tries = 0;
    };
} // namespace render
