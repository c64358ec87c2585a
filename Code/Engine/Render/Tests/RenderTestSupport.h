/*
 * Lets a test run the render subsystem without a GPU and read back what it did. StubCreators fills
 * the creator table with stub passes and a recording composer, which write to the process-wide
 * logs behind Stubs and Composed as they are built and driven. DeviceFixture supplies the device
 * and the file system, and LineSink catches log output. Both logs live until the process ends and
 * nothing here clears them, so a test must reset them or compare with values it took beforehand.
 */
#pragma once
// Helpers of the render subsystem tests: a null device behind the recording decorator, a data
// root on disk with or without shader sources, stub pass objects and creators, a recording frame
// composer and a log sink that keeps lines.

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/FileSystem/Path.h"
#include "Core/Log.h"
#include "RecordingBackend.h"
#include "Rhi/Null/NullBackend.h"
#include "Render/Core/ExtractFrame.h"
#include "Render/Core/RenderSubsystem.h"
#include "Render/Core/SceneRenderer.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace rendertest
{
    using namespace rhitest;

    // Registers itself with the global logger for exactly its own lifetime, so a test declares one
    // before the code whose messages it wants to check.
    class LineSink final : public core::LogSink
    {
    public:
        LineSink() { core::Logger::Get().AddSink(this); }
        ~LineSink() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel, core::StringView category, core::StringView message) override
        {
            // The views carry their own length and need not end in a zero, hence the sized string
            // constructors. The level is dropped: category "Render" with message "no device" is
            // kept as "Render: no device".
            lines.push_back(std::string(category.Data(), category.Size()) + ": " + std::string(message.Data(), message.Size()));
        }
        // Compares whole lines, so the category prefix must be part of the argument and a fragment
        // of a message does not match.
        bool Has(const std::string& line) const
        {
            for (const std::string& l : lines)
                if (l == line)
                    return true;
            return false;
        }
        std::vector<std::string> lines;
    };

    // A pass object whose Init answers what the test says; counts construction and destruction.
    struct StubLog
    {
        int made = 0;
        int destroyed = 0;
    };
    // An inline function with a local static gives all test sources that include this header the
    // same counters.
    inline StubLog& Stubs()
    {
        static StubLog log;
        return log;
    }

    // Construction and destruction are counted in Stubs rather than in the object, so the totals
    // can still be read after the pass is gone.
    class StubPass : public render::RenderPassObject
    {
    public:
        explicit StubPass(const render::RenderObjectArgs&) { ++Stubs().made; }
        ~StubPass() override { ++Stubs().destroyed; }
        core::ErrorCode Init() override { return core::ErrorCode::Ok; }
        void SetSizes(u32 first, u32 second) override
        {
            sizes[0] = first;
            sizes[1] = second;
        }
        void SetDestroyQueue(render::DeferredDestroyQueue* queue) override { destroyQueue = queue; }
        u32 sizes[2] = {};
        render::DeferredDestroyQueue* destroyQueue = nullptr;
    };

    // Inherits the counting, so a test can check that a pass whose Init failed is still destroyed:
    // made and destroyed rise together.
    class FailingPass final : public StubPass
    {
    public:
        using StubPass::StubPass;
        core::ErrorCode Init() override { return core::ErrorCode::Unknown; }
    };

    // Has two bases, so callers reach the renderer side through AsSceneRenderer, which adjusts the
    // pointer. Draw appends no packets.
    class StubRenderer final : public StubPass, public render::SceneRenderer
    {
    public:
        using StubPass::StubPass;
        // The count is written by hand and must follow the length of kPhases.
        core::Span<const u16> Phases() const override { return core::Span<const u16>(kPhases, 3); }
        void Draw(const render::SceneDrawContext&, core::Span<render::RenderItem* const>, core::Array<render::DrawPacket>&) override {}
        render::SceneRenderer* AsSceneRenderer() override { return this; }
        static constexpr u16 kPhases[3] = {0, 1, 2};
    };

    // Every view the composer was given, with copies of what the pointers named.
    struct RecordedView
    {
        render::ExtractFrame* frame = nullptr;
        render::CameraView camera;
        render::RenderViewDesc desc;
        rhi::TextureView* target = nullptr;
        u32 width = 0, height = 0;
        render::DebugDrawList* sceneDebugDraw = nullptr;
        render::DebugDrawList* viewDebugDraw = nullptr;
        scene::Scene* scene = nullptr;
    };

    struct ComposerLog
    {
        std::vector<RecordedView> views;
        int composed = 0;
        int begun = 0;
        render::ComposerFrameSettings settings;
    };
    // Kept outside the composer because the composer is owned elsewhere; its record stays readable
    // after its owner destroys it.
    inline ComposerLog& Composed()
    {
        static ComposerLog log;
        return log;
    }

    class RecordingComposer final : public render::FrameComposer
    {
    public:
        explicit RecordingComposer(const render::FrameComposerArgs&) {}
        void Configure(const render::ComposerFrameSettings& settings) override { Composed().settings = settings; }
        void BeginFrame(rhi::CommandEncoder*, u32) override { ++Composed().begun; }
        void AddView(const render::ComposerView& view) override
        {
            RecordedView r;
            r.frame = view.frame;
            // Camera and description are copied so the record does not depend on how long the
            // caller keeps them. Both pointers must be non-null here, while the remaining pointers
            // are stored as they come and may be null.
            r.camera = *view.camera;
            r.desc = *view.desc;
            r.target = view.target;
            r.width = view.width;
            r.height = view.height;
            r.sceneDebugDraw = view.sceneDebugDraw;
            r.viewDebugDraw = view.viewDebugDraw;
            r.scene = view.scene;
            Composed().views.push_back(r);
        }
        void Compose() override { ++Composed().composed; }
    };

    inline core::UniquePtr<render::FrameComposer> MakeRecordingComposer(core::Allocator* allocator,
                                                                        const render::FrameComposerArgs& args)
    {
        return core::MakeUnique<RecordingComposer>(allocator, args);
    }

    // Stands in for a composer creator that fails: the result is empty but still carries the
    // allocator.
    inline core::UniquePtr<render::FrameComposer> MakeNoComposer(core::Allocator* allocator, const render::FrameComposerArgs&)
    {
        return core::UniquePtr<render::FrameComposer>(nullptr, allocator);
    }

    // Stub creators in every slot but the MSAA resolve pass, and the recording composer.
    inline render::RenderCreators StubCreators()
    {
        // Order matters: the loop overwrites every pass slot, so the two renderer slots and the
        // empty resolve slot have to be set after it.
        render::RenderCreators creators = render::DefaultRenderCreators();
        for (u32 i = 0; i < render::kRenderObjectSlots; ++i)
            creators.passes[i] = &render::CreatePassObject<StubPass>;
        creators.passes[static_cast<u32>(render::RenderObjectSlot::MeshRenderer)] = &render::CreatePassObject<StubRenderer>;
        creators.passes[static_cast<u32>(render::RenderObjectSlot::SpriteRenderer)] = &render::CreatePassObject<StubRenderer>;
        creators.passes[static_cast<u32>(render::RenderObjectSlot::MsaaResolve)] = nullptr;
        creators.composer = &MakeRecordingComposer;
        return creators;
    }

    // A null device behind the recording decorator, and a data root with or without a shader.
    class DeviceFixture : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // A failed ASSERT leaves SetUp at once, with the later pointers still null; TearDown
            // runs all the same and therefore checks them.
            ASSERT_EQ(rhi::CreateNullBackend(&backend, core::DefaultAllocator()), rhi::ErrorCode::Ok);
            rhi::Span<rhi::Adapter* const> adapters = backend->enumerateAdapters();
            ASSERT_GT(adapters.Size(), 0u);
            rhi::DeviceDesc desc;
            ASSERT_EQ(adapters[0]->CreateDevice(desc, &inner), rhi::ErrorCode::Ok);
            // Tests use the decorator, not the inner device, because only calls made through it
            // reach the recorder.
            device = new RecDevice(inner, &recorder);
        }
        void TearDown() override
        {
            // The device goes before the backend it came from.
            if (device != nullptr)
                device->destroy();
            if (backend != nullptr)
                backend->destroy();
        }

        // The data root; with a shader source when asked.
        core::FileSystem* DataRoot(bool withShader)
        {
            if (withShader)
            {
                std::string shaders = dataRoot.Path() + "/Engine/Shaders";
                // Only the parents of the given path are created, so the dummy last part "x" is
                // what makes the Shaders folder itself appear.
                core::CreateParentDirectories((shaders + "/x").c_str());
                // The temporary stream closes at the end of the statement, so the file is complete
                // on disk before the root is mounted.
                std::ofstream(shaders + "/Flat.vs.hlsl") << "float4 main(float3 p : POSITION) : SV_Position { return float4(p, 1); }\n";
            }
            mount = core::MakeUnique<core::DirectoryFileSystem>(core::DefaultAllocator(), dataRoot.Path().c_str(),
                                                                core::DefaultAllocator());
            // The fixture keeps ownership. A second call replaces the mount and leaves the earlier
            // pointer dangling.
            return mount.Get();
        }

        Recorder recorder;
        rhi::Backend* backend = nullptr;
        rhi::Device* inner = nullptr;
        RecDevice* device = nullptr;
        // Declared before the mount, so on destruction the mount goes first and the folder it
        // reads from after it.
        coretest::TempFolder dataRoot;
        core::UniquePtr<core::FileSystem> mount;
    };
} // namespace rendertest
