/*
 * Lets the resource tests run a ResourceManager on small generated content and observe what it
 * does. AssetTree::Write turns an AssetSpec into a document on disk; when the manager asks for
 * that id, FakeFactory reads the document into a Product and resolves the ids found there through
 * the same manager. Products report their destruction to a Probe, the factory counts its calls,
 * and LogCapture keeps the messages. The Probe and Latch are passed as plain pointers that nobody
 * here owns, so a test must keep them alive longer than the factory and products using them.
 */
#pragma once
// Fixtures of the resource tests: a log capture, reflected product types with destructor probes,
// an asset document type, a catalog of ".xasset" files in a temporary folder, an in-memory
// catalog, and configurable fake factories (synchronous, asynchronous, dependent).

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/Log.h"
#include "Core/Object.h"
#include "Core/Reflection/Reflection.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Resource/ResourceFactory.h"
#include "Resource/ResourceManager.h"
#include "Resource/ResourceRef.h"
#include "Serialization/AssetCatalog.h"
#include "Serialization/Serializer.h"
#include "TempFolder.h"
#include "Xml/XmlSerializer.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace resourcetest
{
    // Copies by length, so the view needs no terminating zero.
    inline std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    inline std::string GuidText(const core::Guid& id)
    {
        // One more than the text length, for the terminating zero that the conversion to
        // std::string relies on.
        char buffer[core::Guid::kTextLength + 1];
        core::Guid::ToString(id, buffer);
        return buffer;
    }

    // Records every log line of the test ("Level Category: message") and shows Debug lines.
    class LogCapture final : public core::LogSink
    {
    public:
        // The old level is read in the initializer list, before the body overwrites it, so the
        // destructor can put it back.
        LogCapture() : m_level(core::Logger::Get().Level())
        {
            core::Logger::Get().SetLevel(core::LogLevel::Debug);
            core::Logger::Get().AddSink(this);
        }
        ~LogCapture() override
        {
            // The logger holds a plain pointer to this sink, so it has to be removed before the
            // members it writes to are destroyed.
            core::Logger::Get().RemoveSink(this);
            core::Logger::Get().SetLevel(m_level);
        }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Workers may log while the test thread reads, so access to m_lines goes through the
            // mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(std::string(core::LogLevelName(level)) + " " + Str(category) + ": " + Str(message));
        }
        // Returns a copy made under the lock. Count and CountPrefix loop over that copy without
        // holding the mutex, so a message logged meanwhile does not disturb them.
        std::vector<std::string> Lines()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_lines;
        }
        // How many lines equal the text exactly.
        int Count(const std::string& line)
        {
            int count = 0;
            for (const std::string& seen : Lines())
                count += seen == line ? 1 : 0;
            return count;
        }
        // How many lines begin with the prefix.
        int CountPrefix(const std::string& prefix)
        {
            int count = 0;
            // A search with rfind from position 0 can match at the start of the line and nowhere
            // else, which makes it a starts-with test.
            for (const std::string& seen : Lines())
                count += seen.rfind(prefix, 0) == 0 ? 1 : 0;
            return count;
        }
        void Clear()
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.clear();
        }

    private:
        core::LogLevel m_level;
        std::mutex m_mutex;
        std::vector<std::string> m_lines;
    };

    // Counts destructions by name, in order.
    struct Probe
    {
        std::mutex mutex;
        std::vector<std::string> events;
        void Record(const std::string& event)
        {
            // A product dies on whichever thread drops its last reference, hence the lock.
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(event);
        }
        int Count(const std::string& event)
        {
            std::lock_guard<std::mutex> lock(mutex);
            int count = 0;
            for (const std::string& seen : events)
                count += seen == event ? 1 : 0;
            return count;
        }
    };

    // The product the fake factories publish: the entry's name and value, and the handles of what
    // it loaded while it was being built.
    class Product : public core::Object
    {
        CORE_REFLECTED_OBJECT(Product, "test")

        ~Product() override
        {
            // Optional: a product made directly by a test has no probe unless the test sets one.
            // The event is the name behind a tilde, so "Rock" is counted as "~Rock".
            if (probe != nullptr)
                probe->Record("~" + name);
        }

        std::string name;
        i32 value = 0;
        u32 generation = 0;
        // Filled by Read and worked off by ResolveUses. Keeping the ids here lets the reading
        // happen without a manager and the resolving happen later.
        std::vector<core::Guid> pending;
        // Counted references, so the handles a product used live at least as long as the product
        // does.
        std::vector<core::Ref<resource::ResourceHandle>> uses;
        Probe* probe = nullptr;
    };
    inline void Product::DescribeType(core::TypeBuilder<Product>& type) { type.Base<core::Object>(); }

    // A product type derived from Product.
    class SpecialProduct : public Product
    {
        CORE_REFLECTED_OBJECT(SpecialProduct, "test")
    };
    // Naming Product as the base is what lets type checks accept a SpecialProduct where a Product
    // is wanted.
    inline void SpecialProduct::DescribeType(core::TypeBuilder<SpecialProduct>& type) { type.Base<Product>(); }

    // An unrelated product type.
    class OtherProduct : public core::Object
    {
        CORE_REFLECTED_OBJECT(OtherProduct, "test")
    };
    inline void OtherProduct::DescribeType(core::TypeBuilder<OtherProduct>& type) { type.Base<core::Object>(); }

    // The asset document: a value and up to two ids it refers to.
    class SourceDocument : public core::ISerializable
    {
        CORE_REFLECTED_OBJECT(SourceDocument, "test")

        void Serialize(core::Serializer& s) override
        {
            // The same calls serve reading and writing, so a field has one name in both
            // directions.
            s.Field("value", value);
            s.Field("first", first);
            s.Field("second", second);
        }

        i32 value = 0;
        core::Guid first;
        core::Guid second;
    };
    inline void SourceDocument::DescribeType(core::TypeBuilder<SourceDocument>& type) { type.Base<core::ISerializable>(); }

    // A second document type, read by no factory unless a test registers one for it.
    class OtherDocument : public SourceDocument
    {
        // Has the fields of SourceDocument under another type, so a factory is told apart by the
        // source type it declares and not by the data.
        CORE_REFLECTED_OBJECT(OtherDocument, "test")
    };
    inline void OtherDocument::DescribeType(core::TypeBuilder<OtherDocument>& type) { type.Base<SourceDocument>(); }

    inline void RegisterTestTypes()
    {
        // A static local is initialized once per process, and the language guards it against
        // concurrent first calls, so each AssetTree can call this function freely.
        static bool registered = [] {
            core::RegisterType<Product>(core::kRuntimeOwnerId);
            core::RegisterType<SpecialProduct>(core::kRuntimeOwnerId);
            core::RegisterType<OtherProduct>(core::kRuntimeOwnerId);
            core::RegisterType<SourceDocument>(core::kRuntimeOwnerId);
            core::RegisterType<OtherDocument>(core::kRuntimeOwnerId);
            // The document types get creation functions because the catalog is given this registry
            // to make documents with. The products need none, since FakeFactory constructs them
            // itself.
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<SourceDocument>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<SourceDocument>(core::DefaultAllocator()));
            });
            core::FactoryRegistry::Get().Register(core::TypeInfoOf<OtherDocument>(), [] {
                return core::Ref<core::RefCounted>(core::MakeRef<OtherDocument>(core::DefaultAllocator()));
            });
            return true;
        }();
        (void)registered;
    }

    // Makes ids that are easy to recognize: Id(4) has the high half 0x1004 and the low half 4.
    // Id(0) is not nil, because its high half is 0x1000.
    inline core::Guid Id(u64 n) { return core::Guid(0x1000 + n, n); }

    // What one asset of a test tree holds.
    struct AssetSpec
    {
        // The defaults keep short specs readable: {Id(1), "Rock", 3} is a SourceDocument with
        // value 3 and two nil ids, which the factory skips.
        AssetSpec(const core::Guid& id_, std::string name_, i32 value_ = 0, const core::Guid& first_ = core::Guid(),
                  const core::Guid& second_ = core::Guid(), bool other_ = false)
            : id(id_), name(std::move(name_)), value(value_), first(first_), second(second_), other(other_)
        {
        }

        core::Guid id;
        std::string name;
        i32 value = 0;
        core::Guid first;
        core::Guid second;
        bool other = false; // an OtherDocument instead of a SourceDocument
    };

    // ".xasset" documents in a temporary folder and the catalog over them.
    class AssetTree
    {
    public:
        // The file system is built from the folder's path, which works because m_folder is
        // declared first and therefore exists already.
        explicit AssetTree(const std::vector<AssetSpec>& assets) : m_fileSystem(core::StringView(m_folder.Path().c_str()))
        {
            // Has to run before the catalog is created and the documents are written, since both
            // use the registered types.
            RegisterTestTypes();
            m_catalog = std::make_unique<core::AssetCatalog>(core::DefaultAllocator(), &m_fileSystem, Factory(), ".xasset",
                                                             core::FactoryRegistry::Get(), core::TypeRegistry::Get());
            for (const AssetSpec& spec : assets)
                Write(spec);
        }

        // Writes (or rewrites) an asset's document and indexes it.
        void Write(const AssetSpec& spec)
        {
            // An id that is already indexed keeps its entry, so a second Write changes the
            // document's content and not the asset's name or declared type. Products built earlier
            // are not rebuilt by this; a test calls Rebind or OnAssetsChanged afterwards.
            core::AssetEntry* entry = m_catalog->FindByGuid(spec.id);
            const core::TypeInfo* type = spec.other ? core::TypeInfoOf<OtherDocument>() : core::TypeInfoOf<SourceDocument>();
            if (entry == nullptr)
                entry = m_catalog->Root().CreateAssetWithGuid(spec.id, core::StringView(spec.name.c_str()), *type);
            // Both branches are given the type Ref<SourceDocument>, so the derived document can be
            // filled through the same three fields below.
            core::Ref<SourceDocument> document = spec.other ? core::Ref<SourceDocument>(core::MakeRef<OtherDocument>(core::DefaultAllocator()))
                                                            : core::MakeRef<SourceDocument>(core::DefaultAllocator());
            document->value = spec.value;
            document->first = spec.first;
            document->second = spec.second;
            entry->WriteDocument(*document);
        }

        core::AssetCatalog& Catalog() { return *m_catalog; }
        const coretest::TempFolder& Folder() const { return m_folder; }

        static core::SerializerFactory Factory() { return core::SerializerFactory(&xml::XmlSerializerFactory); }

    private:
        // Destroyed in reverse order: the catalog goes before the file system it points to, and
        // the folder goes last.
        coretest::TempFolder m_folder;
        core::DirectoryFileSystem m_fileSystem;
        std::unique_ptr<core::AssetCatalog> m_catalog;
    };

    // Entries held in memory, for tests that never read a document.
    class MemoryCatalog final : public core::IAssetCatalog
    {
    public:
        MemoryCatalog() : m_root(nullptr, nullptr, core::StringView()) {}
        void Add(const core::Guid& id, const std::string& name, const char* typeNamespace = "test",
                 const char* typeName = "SourceDocument")
        {
            // The entry is made without a catalog, which FakeFactory::Read checks to decide that
            // there is no document to load. Adding an id again destroys the earlier entry, so
            // pointers from FindByGuid do not survive it.
            m_entries[{id.high, id.low}] = std::make_unique<core::AssetEntry>(
                nullptr, nullptr, id, core::StringView(name.c_str()), core::StringView(typeNamespace), core::StringView(typeName));
        }
        core::AssetFolder& Root() override { return m_root; }
        core::AssetEntry* FindByPath(core::StringView) override { return nullptr; }
        core::AssetEntry* FindByGuid(const core::Guid& guid) override
        {
            auto found = m_entries.find({guid.high, guid.low});
            return found != m_entries.end() ? found->second.get() : nullptr;
        }
        // Gives an empty Ref for every id, as there are no documents behind these entries.
        core::Ref<core::ISerializable> LoadByGuid(const core::Guid&) override { return core::Ref<core::ISerializable>(); }

    private:
        core::AssetFolder m_root;
        std::map<std::pair<u64, u64>, std::unique_ptr<core::AssetEntry>> m_entries;
    };

    // A gate that decodes wait at until the test opens it.
    class Latch
    {
    public:
        void Open()
        {
            // The flag changes under the same mutex the waiters check it with, so a thread about
            // to sleep cannot miss the notification.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_open = true;
            m_changed.notify_all();
        }
        void Wait()
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The predicate covers wakeups without a cause and a latch that was opened earlier.
            // Nothing closes it again, so later waits return at once.
            m_changed.wait(lock, [this] { return m_open; });
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_changed;
        bool m_open = false;
    };

    // The configurable fake factory. Load reads the document (or, over a MemoryCatalog, takes
    // the entry's name) and resolves the ids the document refers to through ResourceRef, so the
    // manager records the edges; Decode does the reading on a worker and Finalize the resolving.
    class FakeFactory : public resource::ResourceFactory
    {
    public:
        explicit FakeFactory(bool async = false, const core::TypeInfo* product = core::TypeInfoOf<Product>(),
                             const core::TypeInfo* source = core::TypeInfoOf<SourceDocument>())
            : m_async(async), m_product(product), m_source(source)
        {
        }
        ~FakeFactory() override
        {
            // Lets a test see when the factory dies relative to the products recorded in the same
            // probe.
            if (probe != nullptr)
                probe->Record("~factory");
        }

        const core::TypeInfo* ProductType() const override { return m_product; }
        const core::TypeInfo* SourceType() const override { return m_source; }
        bool LoadsFromSource() const override { return loadsFromSource; }
        bool SupportsAsync() const override { return m_async; }

        core::Ref<core::RefCounted> Load(resource::ResourceManager& manager, core::AssetEntry& entry) override
        {
            // Counted before the read, so failed builds are included.
            ++loads[Str(entry.Name())];
            // Overwritten by loads nested in ResolveUses, so after a chain it describes the asset
            // whose load began last.
            knownWhileLoading = manager.IsKnown(entry.Guid());
            core::Ref<Product> product = Read(entry);
            // A failed read returns before anything is resolved, so a broken asset triggers no
            // nested loads.
            if (!product)
                return core::Ref<core::RefCounted>();
            ResolveUses(manager, *product);
            return product;
        }

        core::Ref<core::RefCounted> Decode(core::AssetEntry& entry) override
        {
            // Waiting comes before counting, so decodes holds the number of calls that got past
            // the latch and stays at 0 while it is closed.
            if (latch != nullptr)
                latch->Wait();
            // Atomic because several workers may decode at once; loads and finalizes are plain
            // maps and have no such protection.
            decodes.fetch_add(1);
            if (decodeSleepMilliseconds > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(decodeSleepMilliseconds));
            return Read(entry);
        }

        core::Ref<core::RefCounted> Finalize(resource::ResourceManager& manager,
                                             core::Ref<core::RefCounted>&& intermediate) override
        {
            // Needs a non-null object that Read made: the cast is unchecked and the name is used
            // right away.
            core::Ref<Product> product(static_cast<Product*>(intermediate.Get()));
            // Gives up the caller's reference, so the local one decides how long the product
            // lives.
            intermediate.Reset();
            ++finalizes[product->name];
            // The call is already counted here. Returning drops the local reference, and a product
            // nobody else holds then records its destruction in the probe.
            if (failFinalize)
                return core::Ref<core::RefCounted>();
            ResolveUses(manager, *product);
            return product;
        }

        bool loadsFromSource = false;
        bool special = false; // publish SpecialProduct instances
        bool failFinalize = false;
        bool knownWhileLoading = false;
        u32 decodeSleepMilliseconds = 0;
        Latch* latch = nullptr;
        Probe* probe = nullptr;
        std::atomic<int> decodes{0};
        std::map<std::string, int> loads;
        std::map<std::string, int> finalizes;
        // Names that fail to decode or load.
        std::vector<std::string> failing;
        // Extra ids every product loads (for tests over a MemoryCatalog, keyed by name).
        std::map<std::string, std::vector<core::Guid>> extraUses;

    private:
        core::Ref<Product> Read(core::AssetEntry& entry)
        {
            std::string name = Str(entry.Name());
            // Compared before a product exists, so a name listed here leaves no destruction event.
            for (const std::string& failed : failing)
            {
                if (failed == name)
                    return core::Ref<Product>();
            }
            core::Ref<Product> product = special
                                             ? core::Ref<Product>(core::MakeRef<SpecialProduct>(core::DefaultAllocator()))
                                             : core::MakeRef<Product>(core::DefaultAllocator());
            product->name = name;
            product->probe = probe;
            // Without a catalog the value stays 0, and the ids to resolve come from extraUses
            // alone.
            if (entry.Catalog() != nullptr)
            {
                core::Ref<core::ISerializable> document = entry.LoadDocument();
                auto* source = dynamic_cast<SourceDocument*>(document.Get());
                // Covers both a document that did not load and one of an unrelated type. The
                // product made above is destroyed on return, so unlike a name in failing this does
                // leave a "~name" event if a probe is set.
                if (source == nullptr)
                    return core::Ref<Product>();
                product->value = source->value;
                // Nil ids are stored as well and skipped later; the order, first and then second,
                // becomes the load order.
                product->pending = {source->first, source->second};
            }
            // Uses find and not the index operator, which would insert an empty entry for an
            // unknown name and so modify a map that decoding threads may share.
            auto extra = extraUses.find(name);
            if (extra != extraUses.end())
                product->pending.insert(product->pending.end(), extra->second.begin(), extra->second.end());
            return product;
        }

        void ResolveUses(resource::ResourceManager& manager, Product& product)
        {
            for (const core::Guid& id : product.pending)
            {
                // An unused reference field of a document is nil, and skipping it keeps uses free
                // of empty handles for it.
                if (id.IsNil())
                    continue;
                resource::ResourceRef<Product> use(id);
                use.Resolve(manager);
                // The local reference lets go of its handle at the end of the iteration, so the
                // product takes a counted reference of its own.
                product.uses.push_back(core::Ref<resource::ResourceHandle>(use.Handle()));
            }
        }

        bool m_async;
        const core::TypeInfo* m_product;
        const core::TypeInfo* m_source;
    };
} // namespace resourcetest
