#pragma once
// The asset catalog: the in-memory index of one tree of asset documents on a mount, by folder and
// name and by Guid; it loads documents on request and edits files and index together.

#include "Core/Containers/Array.h"
#include "Core/Containers/HashMap.h"
#include "Core/FileSystem/FileSystem.h"
#include "Core/Function.h"
#include "Core/Math/Guid.h"
#include "Core/Math/RandomGenerator.h"
#include "Core/Object.h"
#include "Serialization/AssetEnvelope.h"
#include "Serialization/Serializer.h"

namespace core
{
    class AssetCatalog;
    class AssetFolder;
    class TypeRegistry;
    class FactoryRegistry;

    // a when b is empty, b when a is empty, else a, '/', b.
    WideString JoinCatalogPath(StringView a, StringView b);
    // Byte order with 'A'..'Z' folded to lower case; a prefix sorts first.
    bool AssetNameLess(StringView a, StringView b);

    // One asset document of a catalog: where it lies and what type it holds. Holds no loaded object.
    class AssetEntry
    {
    public:
        AssetEntry(AssetCatalog* catalog, AssetFolder* folder, const core::Guid& guid, StringView name,
                   StringView typeNamespace, StringView typeName);

        const core::Guid& Guid() const { return m_guid; }
        StringView Name() const { return m_name; }
        StringView TypeNamespace() const { return m_typeNamespace; }
        StringView TypeName() const { return m_typeName; }
        AssetFolder* Folder() const { return m_folder; }
        AssetCatalog* Catalog() const { return m_catalog; }
        // The folder's path joined with the name.
        WideString BasePath() const;
        // BasePath followed by the catalog's extension.
        WideString Path() const;
        // The document stream in Read mode; empty when it does not open.
        UniquePtr<Stream> Open() const;

        // Reads the whole document into a new object; null on any failure.
        Ref<ISerializable> LoadDocument();
        // The source text; loads the document once when it is not known yet.
        StringView Source();
        // Stores a source text and marks it known.
        void SetSource(StringView text);
        // Empties the source text and marks it unknown.
        void ClearSource();
        bool SourceKnown() const { return m_sourceKnown; }
        // Writes the object as this entry's document; the file is replaced only when the whole
        // document was made without error.
        ErrorCode WriteDocument(ISerializable& object);

        // BasePath, '.', the name and ".data" or ".bin".
        WideString SidecarPath(StringView name, bool isData) const;
        // The sidecar's stream (the ".data" file first, then ".bin"); empty when none.
        UniquePtr<Stream> OpenSidecar(StringView name) const;
        // Writes the sidecar and deletes the file under the other ending.
        ErrorCode WriteSidecar(StringView name, Span<const u8> bytes, bool isData);
        // Deletes the sidecar under either ending.
        ErrorCode DeleteSidecar(StringView name);

    private:
        friend class AssetCatalog;

        AssetCatalog* m_catalog;
        AssetFolder* m_folder;
        core::Guid m_guid;
        WideString m_name;
        WideString m_typeNamespace;
        WideString m_typeName;
        WideString m_source;
        bool m_sourceKnown = false;
    };

    // A folder of a catalog; subfolders and assets kept in name order.
    class AssetFolder
    {
    public:
        AssetFolder(AssetCatalog* catalog, AssetFolder* parent, StringView name);

        StringView Name() const { return m_name; }
        AssetFolder* Parent() const { return m_parent; }
        AssetCatalog* Catalog() const { return m_catalog; }
        const Array<AssetFolder*>& Subfolders() const { return m_subfolders; }
        const Array<AssetEntry*>& Assets() const { return m_assets; }
        // Empty for the root, else the parent's path joined with the name.
        WideString Path() const;

        // The subfolder or asset of exactly that name, or null.
        AssetFolder* FindSubfolder(StringView name) const;
        AssetEntry* FindAsset(StringView name) const;
        // A new subfolder in name order (no check for an existing one); null for a name that is
        // empty, "." or "..", or holds '/', '\\' or NUL.
        AssetFolder* AddSubfolder(StringView name);
        // The subfolder of exactly that name, else a new one.
        AssetFolder* GetOrCreateSubfolder(StringView name);
        // The asset of that name, else a new entry of the type under a new random Guid; null for a
        // name AddSubfolder refuses.
        AssetEntry* CreateAsset(StringView name, const TypeInfo& type);
        // The asset of that name, else a new entry of the type with the Guid.
        AssetEntry* CreateAssetWithGuid(const core::Guid& guid, StringView name, const TypeInfo& type);
        // The name, or the name with ".2", ".3" ... that no subfolder (asset) has.
        WideString UniqueSubfolderName(StringView name) const;
        WideString UniqueAssetName(StringView name) const;
        // Re-sorts both lists in name order, keeping equal names in their order.
        void SortChildren();

    private:
        friend class AssetCatalog;

        AssetCatalog* m_catalog;
        AssetFolder* m_parent;
        WideString m_name;
        Array<AssetFolder*> m_subfolders;
        Array<AssetEntry*> m_assets;
    };

    // What a rescan found: Guids added, modified and removed, and documents that did not read.
    struct AssetChangeSet
    {
        Array<core::Guid> added;
        Array<core::Guid> modified;
        Array<core::Guid> removed;
        Array<WideString> unreadable;

        bool IsEmpty() const;
        void Clear();
    };

    // What everything that needs an asset by Guid holds.
    class IAssetCatalog
    {
    public:
        virtual ~IAssetCatalog() = default;
        // The root folder.
        virtual AssetFolder& Root() = 0;
        // The asset at the path (folders and name, without the extension), or null.
        virtual AssetEntry* FindByPath(StringView path) = 0;
        // The asset with the Guid, or null.
        virtual AssetEntry* FindByGuid(const core::Guid& guid) = 0;
        // A new object read from the asset's document; null when unknown or unreadable.
        virtual Ref<ISerializable> LoadByGuid(const core::Guid& guid) = 0;
    };

    // The catalog of one mount, bound to one serializer factory and one document extension.
    class AssetCatalog final : public IAssetCatalog
    {
    public:
        // Walks the mount once, reading the envelope header of every document.
        AssetCatalog(Allocator* allocator, FileSystem* fileSystem, SerializerFactory factory, StringView extension,
                     FactoryRegistry& factories, TypeRegistry& types);
        ~AssetCatalog() override;
        AssetCatalog(const AssetCatalog&) = delete;
        AssetCatalog& operator=(const AssetCatalog&) = delete;

        AssetFolder& Root() override { return *m_root; }
        AssetEntry* FindByPath(StringView path) override;
        AssetEntry* FindByGuid(const core::Guid& guid) override;
        Ref<ISerializable> LoadByGuid(const core::Guid& guid) override;

        // A serializer handle over the stream from the catalog's factory.
        UniquePtr<SerializerHandle> OpenSerializer(Stream& stream, SerializeMode mode);
        // Reads the envelope header of a document; false when it does not read.
        bool ReadHeader(Stream& stream, EnvelopeHeader& out);

        // Tree building; no file is touched.
        AssetFolder* CreateFolder(AssetFolder* parent, StringView name);
        AssetEntry* CreateEntry(AssetFolder* folder, const core::Guid& guid, StringView name, StringView typeNamespace,
                                StringView typeName);
        AssetEntry* InsertSorted(AssetFolder* folder, const core::Guid& guid, StringView name, StringView typeNamespace,
                                 StringView typeName);
        // A version-4 Guid not yet in the catalog.
        core::Guid NewGuid();
        // Takes the entry out of the tree and frees it; files are not touched.
        void RemoveEntry(AssetEntry* entry);

        // Editing operations: files and index together.
        ErrorCode DeleteAsset(const core::Guid& guid);
        ErrorCode DeleteFolder(AssetFolder* folder);
        ErrorCode MoveAsset(const core::Guid& guid, AssetFolder* target);
        ErrorCode RenameAsset(const core::Guid& guid, StringView newName);
        ErrorCode RenameFolder(AssetFolder* folder, StringView newName);
        AssetEntry* DuplicateAsset(const core::Guid& guid, StringView newName);
        ErrorCode CopyAssetInto(AssetEntry& target, const core::Guid& source);

        // Folds changed files (paths relative to the mount) back into the index.
        void OnFilesChanged(const Array<WideString>& paths, AssetChangeSet& out);
        void OnDocumentChanged(StringView documentPath, StringView assetPath, AssetChangeSet& out);
        void OnSidecarChanged(StringView path, AssetChangeSet& out);
        // The path of the asset a document or sidecar path belongs to; empty when none.
        static WideString AssetPathOf(StringView path, StringView extension);

        // Calls action(sidecar name, file name, isData) for every sidecar file of the asset.
        void ForEachSidecar(StringView folderPath, StringView assetName,
                            const Function<void(StringView, StringView, bool)>& action);
        // Whether the file is a sidecar of the asset, and which.
        static bool MatchSidecar(StringView assetName, StringView fileName, StringView& sidecarName, bool& isData);

        FileSystem* GetFileSystem() const { return m_fileSystem; }
        FactoryRegistry& Factories() const { return *m_factories; }
        TypeRegistry& Types() const { return *m_types; }
        StringView Extension() const { return m_extension; }
        // The source of new Guids, seeded from the system's randomness.
        RandomGenerator& Random() { return m_random; }
        u64 Revision() const { return m_revision; }
        u64 DocumentsScanned() const { return m_documentsScanned; }
        // Paths (relative to the mount) of the documents the scan found but whose header did not
        // read; they are not in the index.
        const Array<WideString>& UnreadableDocuments() const { return m_unreadable; }
        u64 BytesScanned() const { return m_bytesScanned; }
        // Counts a change of the tree.
        void Touch() { ++m_revision; }

    private:
        void Scan(AssetFolder* folder, StringView relativePath, u32 depth);
        void ScanDocument(AssetFolder* folder, StringView directory, StringView fileName);
        void FreeFolder(AssetFolder* folder);
        void CopySidecars(AssetEntry& source, AssetEntry& target);
        // Whether the folder holds a document or sidecar file of an asset of that name.
        bool FilesExistFor(StringView folderPath, StringView assetName);

        Allocator* m_allocator;
        FileSystem* m_fileSystem;
        SerializerFactory m_factory;
        WideString m_extension;
        u64 m_documentsScanned = 0;
        u64 m_bytesScanned = 0;
        FactoryRegistry* m_factories;
        TypeRegistry* m_types;
        RandomGenerator m_random;
        AssetFolder* m_root = nullptr;
        Array<AssetFolder*> m_folders;
        Array<AssetEntry*> m_entries;
        HashMap<core::Guid, AssetEntry*> m_byGuid;
        Array<WideString> m_unreadable;
        u64 m_revision = 0;
    };

    // A primary catalog in front of a fallback, which answers only for the types the filter accepts.
    class LayeredAssetCatalog final : public IAssetCatalog
    {
    public:
        // Borrows both catalogs (the fallback may be null); they must outlive this one.
        LayeredAssetCatalog(IAssetCatalog* primary, IAssetCatalog* fallback) : m_primary(primary), m_fallback(fallback) {}

        AssetFolder& Root() override { return m_primary->Root(); }
        AssetEntry* FindByPath(StringView path) override;
        AssetEntry* FindByGuid(const core::Guid& guid) override;
        Ref<ISerializable> LoadByGuid(const core::Guid& guid) override;
        // Replaces the filter; an empty one lets nothing through from the fallback.
        void SetFilter(Function<bool(StringView, StringView)>&& filter) { m_filter = std::move(filter); }

    private:
        AssetEntry* Accept(AssetEntry* entry) const;

        IAssetCatalog* m_primary;
        IAssetCatalog* m_fallback;
        Function<bool(StringView, StringView)> m_filter;
    };
} // namespace core
