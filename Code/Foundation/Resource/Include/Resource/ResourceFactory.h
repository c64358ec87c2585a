#pragma once
// The loader of one product type: synchronous Load on the main thread, or Decode on a worker and
// Finalize on the main thread.

#include "Core/RefCounted.h"
#include "Core/Text/String.h"

namespace core
{
    struct TypeInfo;
    class AssetEntry;
} // namespace core

namespace resource
{
    class ResourceManager;

    // Turns content entries of one source type into instances of one product type. Owned by the
    // application's ResourceFactorySet; the manager only refers to it.
    class ResourceFactory
    {
    public:
        virtual ~ResourceFactory() = default;
        // The type of the instances it publishes (never null for a registered factory).
        virtual const core::TypeInfo* ProductType() const = 0;
        // The asset document type it reads.
        virtual const core::TypeInfo* SourceType() const = 0;
        // True when it can read its assets straight from the project's source assets.
        virtual bool LoadsFromSource() const { return false; }
        // Builds the product on the main thread; may load what it references through the manager.
        virtual core::Ref<core::RefCounted> Load(ResourceManager& manager, core::AssetEntry& entry) = 0;
        // True when LoadAsync splits the work into Decode and Finalize.
        virtual bool SupportsAsync() const { return false; }
        // Runs on a worker: reads the entry into an intermediate; must not touch main-thread state.
        virtual core::Ref<core::RefCounted> Decode(core::AssetEntry& entry);
        // Runs on the main thread: turns the intermediate into the product to publish.
        virtual core::Ref<core::RefCounted> Finalize(ResourceManager& manager, core::Ref<core::RefCounted>&& intermediate);
        // Why building `entry` gave nothing, for the manager's warning; called on the main thread
        // after Load or Finalize (or Decode) returned null.
        virtual core::WideString FailureReason(core::AssetEntry& entry);
    };
} // namespace resource
