/*
 * Keeps a tree of folders and asset entries in step with the documents and sidecar files on a
 * mount. The constructor walks the mount and reads the header of each document it opens; later
 * edits change files and tree together, and reported file changes are folded back in. Folders hold
 * name-sorted lists that only point at their children, while the catalog's flat lists own the
 * memory and a map leads from Guid to entry. Paths are not stored but built from parent links and
 * names, so code that renames or moves must take the old path before it changes the tree. A
 * layered catalog at the end puts one catalog in front of another.
 */
#include "Serialization/AssetCatalog.h"

#include "Core/RTTI/TypeInfo.h"

#include <cstring>
#include <new>

namespace core
{
    namespace
    {
        // Folder levels the initial walk descends; deeper levels (or a link back up) are not indexed.
        constexpr u32 kMaxScanDepth = 64;
        // Lists up to this length are sorted by insertion alone; longer lists merge runs of it.
        constexpr usize kSortRun = 32;

        // Index of the last c in text, or -1.
        isize LastIndexOf(StringView text, char c)
        {
            // Counts from Size() down to 1 and looks at i - 1, because an unsigned index that ran
            // down to 0 would wrap instead of ending the loop.
            for (usize i = text.Size(); i > 0; --i)
            {
                if (text.Data()[i - 1] == c)
                    return static_cast<isize>(i - 1);
            }
            return -1;
        }

        // Calls part(view, isLast) for every non-empty '/'-separated part of the path.
        template <class Part>
        void ForEachPart(StringView path, Part part)
        {
            // The parts are collected before the first call so that isLast is known for each.
            // Empty parts vanish: "a//b/" gives "a" and then "b" with isLast true. A false return
            // from part ends the walk.
            usize start = 0;
            Array<StringView> parts;
            // Runs one step past the last character, so the end of the path closes the final part
            // just as a '/' would.
            for (usize i = 0; i <= path.Size(); ++i)
            {
                if (i == path.Size() || path.Data()[i] == '/')
                {
                    if (i > start)
                        parts.PushBack(StringView(path.Data() + start, i - start));
                    start = i + 1;
                }
            }
            for (usize i = 0; i < parts.Size(); ++i)
            {
                if (!part(parts[i], i + 1 == parts.Size()))
                    return;
            }
        }

        // Whether the name can stand for one file or folder of its own: not empty, not "." or "..",
        // and without a path separator ('/' or '\\', which mounts also take as one) or a NUL.
        bool IsValidEntryName(StringView name)
        {
            if (name.IsEmpty() || name == StringView(".") || name == StringView(".."))
                return false;
            for (char c : name)
            {
                if (c == '/' || c == '\\' || c == '\0')
                    return false;
            }
            return true;
        }

        template <class T>
        void InsertByName(Array<T*>& list, T* item)
        {
            // Steps past names that compare equal, so a new item lands after them and insertion
            // agrees with the stable order of SortByName. The list must already be in name order.
            usize index = 0;
            while (index < list.Size() && !AssetNameLess(item->Name(), list[index]->Name()))
                ++index;
            list.Insert(index, item);
        }

        template <class T>
        void RemoveKeepingOrder(Array<T*>& list, T* item)
        {
            // Shifts the later items down, which keeps a folder's child list in name order. A
            // missing item is no error.
            for (usize i = 0; i < list.Size(); ++i)
            {
                if (list[i] == item)
                {
                    list.RemoveAt(i);
                    return;
                }
            }
        }

        template <class T>
        void RemoveBySwap(Array<T*>& list, T* item)
        {
            // Fills the gap with the last item, which is cheap but changes the order; use it only
            // for the catalog's flat owning lists, whose order carries no meaning.
            for (usize i = 0; i < list.Size(); ++i)
            {
                if (list[i] == item)
                {
                    list.RemoveAtSwap(i);
                    return;
                }
            }
        }

        // Stable name sort: insertion-sorted runs of 32, merged pairwise with the width doubling.
        template <class T>
        void SortByName(Array<T*>& list)
        {
            usize size = list.Size();
            auto less = [](const T* a, const T* b) { return AssetNameLess(a->Name(), b->Name()); };
            // With 70 items the runs are 0..32, 32..64 and 64..70. The pass of width 32 merges the
            // first two and copies the third, and the pass of width 64 merges 0..64 with 64..70;
            // width 128 then ends the loop.
            for (usize runStart = 0; runStart < size; runStart += kSortRun)
            {
                usize runEnd = runStart + kSortRun < size ? runStart + kSortRun : size;
                for (usize i = runStart + 1; i < runEnd; ++i)
                {
                    T* item = list[i];
                    usize j = i;
                    // Moves only past items that are strictly greater, so equal names keep their
                    // order. It stops at runStart because the items before it belong to another,
                    // already sorted run.
                    while (j > runStart && less(item, list[j - 1]))
                    {
                        list[j] = list[j - 1];
                        --j;
                    }
                    list[j] = item;
                }
            }
            if (size <= kSortRun)
                return;
            Array<T*> scratch;
            scratch.Resize(size);
            for (usize width = kSortRun; width < size; width *= 2)
            {
                for (usize left = 0; left < size; left += 2 * width)
                {
                    // Both bounds are clamped to the size. For a last run without a partner,
                    // middle and right are equal, and the loops below just copy it to scratch.
                    usize middle = left + width < size ? left + width : size;
                    usize right = left + 2 * width < size ? left + 2 * width : size;
                    usize a = left, b = middle, out = left;
                    // The right half wins only when its name is strictly less; on a tie the left
                    // item goes first, which is what makes the merge stable.
                    while (a < middle && b < right)
                        scratch[out++] = less(list[b], list[a]) ? list[b++] : list[a++];
                    while (a < middle)
                        scratch[out++] = list[a++];
                    while (b < right)
                        scratch[out++] = list[b++];
                }
                for (usize i = 0; i < size; ++i)
                    list[i] = scratch[i];
            }
        }

        template <class T>
        void AddUnique(Array<T>& list, const T& value)
        {
            // A linear search, so the change lists keep the order in which the Guids were first
            // reported and hold each one once.
            for (const T& existing : list)
            {
                if (existing == value)
                    return;
            }
            list.PushBack(value);
        }
    } // namespace

    WideString JoinCatalogPath(StringView a, StringView b)
    {
        // An empty side adds no '/', so joining the root's empty path with "rock" gives "rock" and
        // not "/rock"; catalog paths stay relative to the mount.
        if (a.IsEmpty())
            return WideString(b);
        if (b.IsEmpty())
            return WideString(a);
        WideString path(a);
        path.AppendChar('/');
        path.Append(b);
        return path;
    }

    bool AssetNameLess(StringView a, StringView b)
    {
        usize count = a.Size() < b.Size() ? a.Size() : b.Size();
        for (usize i = 0; i < count; ++i)
        {
            // Compared as unsigned bytes, so UTF-8 bytes above 127 sort after ASCII on platforms
            // where char is signed too.
            u8 x = static_cast<u8>(a.Data()[i]);
            u8 y = static_cast<u8>(b.Data()[i]);
            // Folding to lower case also places '_' (95) before the letters: "a_b" sorts before
            // "aB", because 'B' is compared as 'b' (98). "Rock" and "rock" tie here, yet the exact
            // comparisons in FindAsset and FindSubfolder still tell them apart.
            if (x >= 'A' && x <= 'Z')
                x = static_cast<u8>(x + ('a' - 'A'));
            if (y >= 'A' && y <= 'Z')
                y = static_cast<u8>(y + ('a' - 'A'));
            if (x != y)
                return x < y;
        }
        return a.Size() < b.Size();
    }

    // ---- AssetEntry --------------------------------------------------------------------------

    AssetEntry::AssetEntry(AssetCatalog* catalog, AssetFolder* folder, const core::Guid& guid, StringView name,
                           StringView typeNamespace, StringView typeName)
        : m_catalog(catalog), m_folder(folder), m_guid(guid), m_name(name), m_typeNamespace(typeNamespace), m_typeName(typeName)
    {
    }

    WideString AssetEntry::BasePath() const
    {
        // Built anew on each call by walking up the folders, so renaming a folder changes the path
        // of everything below it without touching those entries.
        return JoinCatalogPath(m_folder->Path(), m_name);
    }

    WideString AssetEntry::Path() const
    {
        WideString path = BasePath();
        path.Append(m_catalog->Extension());
        return path;
    }

    UniquePtr<Stream> AssetEntry::Open() const
    {
        return m_catalog->GetFileSystem()->Open(Path(), FileMode::Read);
    }

    // ---- AssetFolder -------------------------------------------------------------------------

    AssetFolder::AssetFolder(AssetCatalog* catalog, AssetFolder* parent, StringView name)
        : m_catalog(catalog), m_parent(parent), m_name(name)
    {
    }

    WideString AssetFolder::Path() const
    {
        // A missing parent marks the root and ends the recursion with an empty path; the root's
        // name never appears in one.
        if (m_parent == nullptr)
            return WideString();
        return JoinCatalogPath(m_parent->Path(), m_name);
    }

    AssetFolder* AssetFolder::FindSubfolder(StringView name) const
    {
        for (AssetFolder* folder : m_subfolders)
        {
            if (folder->Name() == name)
                return folder;
        }
        return nullptr;
    }

    AssetEntry* AssetFolder::FindAsset(StringView name) const
    {
        // Searches linearly with an exact match. The list is sorted with case folded, so a binary
        // search by that order would stop at a group of tied names and not at one name.
        for (AssetEntry* entry : m_assets)
        {
            if (entry->Name() == name)
                return entry;
        }
        return nullptr;
    }

    AssetFolder* AssetFolder::AddSubfolder(StringView name)
    {
        if (!IsValidEntryName(name))
            return nullptr;
        // CreateFolder allocates and registers the node but does not link it into a parent; the
        // insertion below does that. Only the index changes here, no directory is made on the
        // mount.
        AssetFolder* folder = m_catalog->CreateFolder(this, name);
        if (folder != nullptr)
            InsertByName(m_subfolders, folder);
        return folder;
    }

    AssetFolder* AssetFolder::GetOrCreateSubfolder(StringView name)
    {
        AssetFolder* folder = FindSubfolder(name);
        return folder != nullptr ? folder : AddSubfolder(name);
    }

    AssetEntry* AssetFolder::CreateAsset(StringView name, const TypeInfo& type)
    {
        if (!IsValidEntryName(name))
            return nullptr;
        // The name decides alone: an existing asset is returned even when its type differs from
        // the one asked for, so callers that depend on the type must check it.
        AssetEntry* entry = FindAsset(name);
        if (entry != nullptr)
            return entry;
        // Makes the index entry only. The document comes into being with WriteDocument, which is
        // why the editing operations test whether the file exists before they rename it.
        return m_catalog->InsertSorted(this, m_catalog->NewGuid(), name, type.nameSpace, type.name);
    }

    AssetEntry* AssetFolder::CreateAssetWithGuid(const core::Guid& guid, StringView name, const TypeInfo& type)
    {
        if (!IsValidEntryName(name))
            return nullptr;
        // As in CreateAsset the name comes first: an existing entry is returned with its own Guid,
        // and the Guid passed in is then unused.
        AssetEntry* entry = FindAsset(name);
        if (entry != nullptr)
            return entry;
        return m_catalog->InsertSorted(this, guid, name, type.nameSpace, type.name);
    }

    WideString AssetFolder::UniqueSubfolderName(StringView name) const
    {
        if (FindSubfolder(name) == nullptr)
            return WideString(name);
        // With "rock" taken it tries "rock.2", "rock.3" and so on. The number is always appended
        // to the whole name given, so a taken "rock.2" leads to "rock.2.2".
        for (u32 number = 2;; ++number)
        {
            WideString candidate(name);
            candidate.AppendChar('.');
            candidate.AppendDecimal(number);
            if (FindSubfolder(candidate) == nullptr)
                return candidate;
        }
    }

    WideString AssetFolder::UniqueAssetName(StringView name) const
    {
        if (FindAsset(name) == nullptr)
            return WideString(name);
        for (u32 number = 2;; ++number)
        {
            WideString candidate(name);
            candidate.AppendChar('.');
            candidate.AppendDecimal(number);
            if (FindAsset(candidate) == nullptr)
                return candidate;
        }
    }

    void AssetFolder::SortChildren()
    {
        SortByName(m_subfolders);
        SortByName(m_assets);
        // The order of the children counts as a change of the tree, so the revision moves on even
        // when both lists were in order already.
        m_catalog->Touch();
    }

    // ---- AssetChangeSet ----------------------------------------------------------------------

    bool AssetChangeSet::IsEmpty() const
    {
        return added.IsEmpty() && modified.IsEmpty() && removed.IsEmpty() && unreadable.IsEmpty();
    }

    void AssetChangeSet::Clear()
    {
        added.Clear();
        modified.Clear();
        removed.Clear();
        unreadable.Clear();
    }

    // ---- AssetCatalog ------------------------------------------------------------------------

    AssetCatalog::AssetCatalog(Allocator* allocator, FileSystem* fileSystem, SerializerFactory factory, StringView extension,
                               FactoryRegistry& factories, TypeRegistry& types)
        : m_allocator(allocator), m_fileSystem(fileSystem), m_factory(std::move(factory)), m_extension(extension),
          m_factories(&factories), m_types(&types)
    {
        // The root is the one folder without a parent, which Path() relies on. It must exist
        // before Scan hangs the found folders and assets below it.
        m_root = CreateFolder(nullptr, StringView());
        if (m_root == nullptr)
            CORE_FATAL("AssetCatalog could not allocate its root folder");
        Scan(m_root, StringView(), 0);
    }

    AssetCatalog::~AssetCatalog()
    {
        // Entries and folders were built by placement new in memory from the allocator, so each
        // needs its destructor called by hand before the memory is returned. The flat lists reach
        // every one of them without walking the tree.
        for (AssetEntry* entry : m_entries)
        {
            entry->~AssetEntry();
            m_allocator->Free(entry);
        }
        for (AssetFolder* folder : m_folders)
        {
            folder->~AssetFolder();
            m_allocator->Free(folder);
        }
    }

    AssetFolder* AssetCatalog::CreateFolder(AssetFolder* parent, StringView name)
    {
        void* memory = m_allocator->Allocate(sizeof(AssetFolder), alignof(AssetFolder));
        if (memory == nullptr)
            return nullptr;
        AssetFolder* folder = new (memory) AssetFolder(this, parent, name);
        // From here on the catalog owns the folder, whether or not a parent lists it yet.
        m_folders.PushBack(folder);
        Touch();
        return folder;
    }

    AssetEntry* AssetCatalog::CreateEntry(AssetFolder* folder, const core::Guid& guid, StringView name,
                                          StringView typeNamespace, StringView typeName)
    {
        void* memory = m_allocator->Allocate(sizeof(AssetEntry), alignof(AssetEntry));
        if (memory == nullptr)
            return nullptr;
        AssetEntry* entry = new (memory) AssetEntry(this, folder, guid, name, typeNamespace, typeName);
        m_entries.PushBack(entry);
        Touch();
        // The newest entry takes over a Guid that is already mapped; the older one stays in the
        // tree and is reachable by path only. A nil Guid is not mapped, so such entries cannot
        // hide one another.
        if (!guid.IsNil())
            m_byGuid.InsertOrAssign(guid, entry);
        return entry;
    }

    AssetEntry* AssetCatalog::InsertSorted(AssetFolder* folder, const core::Guid& guid, StringView name,
                                           StringView typeNamespace, StringView typeName)
    {
        AssetEntry* entry = CreateEntry(folder, guid, name, typeNamespace, typeName);
        // The entry is already owned and mapped at this point; this step makes it visible to
        // lookups by name and path.
        if (entry != nullptr)
            InsertByName(folder->m_assets, entry);
        return entry;
    }

    core::Guid AssetCatalog::NewGuid()
    {
        // Tests against the mapped Guids and draws again on a hit. The result is not reserved
        // until an entry is created with it.
        for (;;)
        {
            core::Guid guid = core::Guid::NewRandom(m_random);
            if (!m_byGuid.Contains(guid))
                return guid;
        }
    }

    void AssetCatalog::RemoveEntry(AssetEntry* entry)
    {
        // Unlinks the entry from its folder, the owning list and the map before it is destroyed at
        // the end. All pointers to the entry are dangling after this call, as are references and
        // views into its fields.
        RemoveKeepingOrder(entry->m_folder->m_assets, entry);
        Touch();
        RemoveBySwap(m_entries, entry);
        AssetEntry** mapped = m_byGuid.Find(entry->m_guid);
        // The Guid may be mapped to another entry that carries the same one, for example when a
        // moved file was indexed at its new path before the old path is dropped. That mapping must
        // stay.
        if (mapped != nullptr && *mapped == entry)
        {
            m_byGuid.Erase(entry->m_guid);
            // Hands the Guid to another entry that shares it, if there is one. This walks all
            // entries, and it runs after the removal from m_entries so that it cannot find the
            // entry being removed.
            for (AssetEntry* other : m_entries)
            {
                if (other->m_guid == entry->m_guid)
                {
                    m_byGuid.InsertOrAssign(other->m_guid, other);
                    break;
                }
            }
        }
        entry->~AssetEntry();
        m_allocator->Free(entry);
    }

    void AssetCatalog::FreeFolder(AssetFolder* folder)
    {
        // Each RemoveEntry takes the entry out of this list, which is what ends the loop. Working
        // from the back means nothing has to be shifted.
        while (!folder->m_assets.IsEmpty())
            RemoveEntry(folder->m_assets.Back());
        while (!folder->m_subfolders.IsEmpty())
        {
            AssetFolder* sub = folder->m_subfolders.Back();
            // Taken off the list before the recursion, because FreeFolder does not unlink a folder
            // from its parent. For the topmost folder the caller must do that.
            folder->m_subfolders.PopBack();
            FreeFolder(sub);
        }
        RemoveBySwap(m_folders, folder);
        folder->~AssetFolder();
        m_allocator->Free(folder);
    }

    AssetEntry* AssetCatalog::FindByGuid(const core::Guid& guid)
    {
        AssetEntry** entry = m_byGuid.Find(guid);
        return entry != nullptr ? *entry : nullptr;
    }

    AssetEntry* AssetCatalog::FindByPath(StringView path)
    {
        // Refused here because ForEachPart drops empty parts: "props/rock/" would otherwise find
        // the asset "rock".
        if (path.IsEmpty() || path.Data()[path.Size() - 1] == '/')
            return nullptr;
        AssetFolder* folder = m_root;
        AssetEntry* found = nullptr;
        ForEachPart(path, [&](StringView part, bool isLast) {
            if (isLast)
            {
                found = folder->FindAsset(part);
                return false;
            }
            folder = folder->FindSubfolder(part);
            // A missing folder stops the walk before the last part is reached, so found is still
            // null.
            return folder != nullptr;
        });
        return found;
    }

    Ref<ISerializable> AssetCatalog::LoadByGuid(const core::Guid& guid)
    {
        AssetEntry* entry = FindByGuid(guid);
        return entry != nullptr ? entry->LoadDocument() : Ref<ISerializable>();
    }

    void AssetCatalog::Scan(AssetFolder* folder, StringView relativePath, u32 depth)
    {
        // Without a lister, or when a directory cannot be listed, this branch of the tree simply
        // stays empty; the constructor does not fail for it.
        FileLister* lister = m_fileSystem->Lister();
        if (lister == nullptr)
            return;
        Array<DirectoryEntry> listing;
        if (lister->List(relativePath, listing) != ErrorCode::Ok)
            return;
        for (const DirectoryEntry& item : listing)
        {
            if (item.isDirectory)
            {
                // The root is depth 0, so folders down to depth 63 are indexed and the directories
                // inside those are passed over. This also ends the recursion when a link leads
                // back up.
                if (depth + 1 >= kMaxScanDepth)
                    continue;
                AssetFolder* sub = folder->AddSubfolder(item.name);
                // The joined path is a temporary that lives until this whole statement ends, so
                // the view passed down stays valid throughout the recursive call.
                if (sub != nullptr)
                    Scan(sub, JoinCatalogPath(relativePath, item.name), depth + 1);
            }
            else if (item.name.View().EndsWith(m_extension))
                ScanDocument(folder, relativePath, item.name);
        }
    }

    void AssetCatalog::ScanDocument(AssetFolder* folder, StringView directory, StringView fileName)
    {
        UniquePtr<Stream> stream = m_fileSystem->Open(JoinCatalogPath(directory, fileName), FileMode::Read);
        // A document that does not open is neither counted nor listed as unreadable; that list is
        // for documents that opened but whose header did not read.
        if (!stream)
            return;
        ++m_documentsScanned;
        i64 size = stream->Size();
        // A negative size, as from a stream that cannot tell it, counts as 0 instead of wrapping
        // to a huge unsigned number.
        m_bytesScanned += size > 0 ? static_cast<u64>(size) : 0;
        EnvelopeHeader header;
        if (!ReadHeader(*stream, header))
        {
            m_unreadable.PushBack(JoinCatalogPath(directory, fileName));
            return;
        }
        StringView name(fileName.Data(), fileName.Size() - m_extension.Size());
        AssetEntry* entry = InsertSorted(folder, header.guid, name, header.typeNamespace, header.typeName);
        // Keeping the source text from the header spares Source() a later load of the whole
        // document. Without one it stays unknown, which is different from known and empty.
        if (entry != nullptr && header.hasSource)
            entry->SetSource(header.source);
    }

    void AssetCatalog::CopySidecars(AssetEntry& source, AssetEntry& target)
    {
        WideString folderPath = source.Folder()->Path();
        ForEachSidecar(folderPath, source.Name(), [&](StringView sidecarName, StringView fileName, bool isData) {
            UniquePtr<Stream> stream = m_fileSystem->Open(JoinCatalogPath(folderPath, fileName), FileMode::Read);
            // A return inside this callback skips the one sidecar and lets the walk go on to the
            // next.
            if (!stream)
                return;
            i64 size = stream->Size();
            if (size < 0)
                return;
            Array<u8> bytes;
            bytes.Resize(static_cast<usize>(size));
            // An empty sidecar skips the read and is still written, so the target gets an empty
            // file of that name too.
            if (size > 0 && stream->Read(bytes.Data(), static_cast<u64>(size)) != static_cast<u64>(size))
                return;
            target.WriteSidecar(sidecarName, Span<const u8>(bytes.Data(), bytes.Size()), isData);
        });
    }

    bool AssetCatalog::FilesExistFor(StringView folderPath, StringView assetName)
    {
        // A document or sidecar the index does not list (one the scan could not read) must not be
        // replaced by a move, a rename or a copy.
        WideString document = JoinCatalogPath(folderPath, assetName);
        document.Append(m_extension);
        if (m_fileSystem->Exists(document))
            return true;
        // Needs a search of the folder, so it runs only when the cheaper test for the document has
        // found nothing.
        bool found = false;
        ForEachSidecar(folderPath, assetName, [&](StringView, StringView, bool) { found = true; });
        return found;
    }

    ErrorCode AssetCatalog::DeleteAsset(const core::Guid& guid)
    {
        AssetEntry* entry = FindByGuid(guid);
        if (entry == nullptr)
            return ErrorCode::NotFound;
        FileWriter* writer = m_fileSystem->Writer();
        if (writer == nullptr)
            return ErrorCode::NotSupported;
        // Files go first, while the entry still exists to supply its path and name.
        writer->Delete(entry->Path());
        WideString folderPath = entry->Folder()->Path();
        ForEachSidecar(folderPath, entry->Name(), [&](StringView, StringView fileName, bool) {
            writer->Delete(JoinCatalogPath(folderPath, fileName));
        });
        m_byGuid.Erase(guid);
        // The guid parameter may refer to the entry's own field, as in the call from DeleteFolder,
        // so it must not be read after this line.
        RemoveEntry(entry);
        return ErrorCode::Ok;
    }

    ErrorCode AssetCatalog::DeleteFolder(AssetFolder* folder)
    {
        FileWriter* writer = m_fileSystem->Writer();
        if (folder == m_root || writer == nullptr)
            return ErrorCode::NotSupported;
        // Every asset of the folder goes, including those that no Guid lookup reaches.
        Array<AssetEntry*> assets(folder->m_assets);
        for (AssetEntry* entry : assets)
        {
            // DeleteAsset works by Guid. When the Guid is nil or mapped to another entry it would
            // miss this asset or delete the other one's files, so such an asset is removed
            // directly.
            if (FindByGuid(entry->Guid()) == entry)
                DeleteAsset(entry->Guid());
            else
            {
                writer->Delete(entry->Path());
                WideString folderPath = folder->Path();
                ForEachSidecar(folderPath, entry->Name(), [&](StringView, StringView fileName, bool) {
                    writer->Delete(JoinCatalogPath(folderPath, fileName));
                });
                RemoveEntry(entry);
            }
        }
        // Copied for the same reason as the assets above: each DeleteFolder takes its folder out
        // of the list that would otherwise be iterated.
        Array<AssetFolder*> subfolders(folder->m_subfolders);
        for (AssetFolder* sub : subfolders)
            DeleteFolder(sub);
        WideString path = folder->Path();
        // A folder may exist in the index alone, without a directory on the mount. An empty path
        // would mean the mount's own root, which must not be removed.
        if (!path.IsEmpty() && m_fileSystem->Exists(path))
        {
            ErrorCode code = writer->RemoveDirectory(path);
            // On failure the folder stays in the tree, though its own assets have been taken out
            // by now.
            if (code != ErrorCode::Ok)
                return code;
        }
        Touch();
        // FreeFolder does not touch the parent's list, so the folder is unlinked first; otherwise
        // the parent would keep a pointer to freed memory.
        RemoveKeepingOrder(folder->m_parent->m_subfolders, folder);
        FreeFolder(folder);
        return ErrorCode::Ok;
    }

    ErrorCode AssetCatalog::MoveAsset(const core::Guid& guid, AssetFolder* target)
    {
        AssetEntry* entry = FindByGuid(guid);
        if (entry == nullptr)
            return ErrorCode::NotFound;
        if (target == entry->m_folder)
            return ErrorCode::InvalidArgument;
        if (target->FindAsset(entry->Name()) != nullptr)
            return ErrorCode::AlreadyExists;
        FileWriter* writer = m_fileSystem->Writer();
        if (writer == nullptr)
            return ErrorCode::NotSupported;
        WideString targetPath = target->Path();
        // The check above covers only the index; this one covers files on the mount that the index
        // does not list.
        if (FilesExistFor(targetPath, entry->Name()))
            return ErrorCode::AlreadyExists;
        // AddSubfolder touches no file, so a folder of the tree may have no directory yet. The
        // root's empty path needs none.
        if (!targetPath.IsEmpty() && !m_fileSystem->Exists(targetPath))
            writer->CreateDirectory(targetPath);
        WideString oldFolderPath = entry->m_folder->Path();
        ForEachSidecar(oldFolderPath, entry->Name(), [&](StringView, StringView fileName, bool) {
            writer->Rename(JoinCatalogPath(oldFolderPath, fileName), JoinCatalogPath(targetPath, fileName));
        });
        // Must be taken before m_folder changes, since Path() follows that pointer. The entry
        // object and its Guid mapping stay the same, so pointers held elsewhere remain valid.
        WideString oldDocument = entry->Path();
        RemoveKeepingOrder(entry->m_folder->m_assets, entry);
        entry->m_folder = target;
        InsertByName(target->m_assets, entry);
        Touch();
        // An asset that was created but not yet written has no document, and then moving the entry
        // is all there is to do.
        if (m_fileSystem->Exists(oldDocument))
            return writer->Rename(oldDocument, entry->Path());
        return ErrorCode::Ok;
    }

    ErrorCode AssetCatalog::RenameAsset(const core::Guid& guid, StringView newName)
    {
        AssetEntry* entry = FindByGuid(guid);
        if (entry == nullptr)
            return ErrorCode::NotFound;
        if (!IsValidEntryName(newName) || newName == entry->Name())
            return ErrorCode::InvalidArgument;
        if (entry->m_folder->FindAsset(newName) != nullptr)
            return ErrorCode::AlreadyExists;
        FileWriter* writer = m_fileSystem->Writer();
        if (writer == nullptr)
            return ErrorCode::NotSupported;
        WideString folderPath = entry->m_folder->Path();
        if (FilesExistFor(folderPath, newName))
            return ErrorCode::AlreadyExists;
        // The old name's length splits each sidecar's file name. Renaming "rock" to "stone" cuts
        // "rock.albedo.bin" after 4 characters and gives "stone.albedo.bin", so the sidecar's own
        // name and ending survive.
        usize oldLength = entry->Name().Size();
        ForEachSidecar(folderPath, entry->Name(), [&](StringView, StringView fileName, bool) {
            WideString renamed(newName);
            renamed.Append(fileName.Data() + oldLength, fileName.Size() - oldLength);
            writer->Rename(JoinCatalogPath(folderPath, fileName), JoinCatalogPath(folderPath, renamed));
        });
        WideString oldDocument = entry->Path();
        entry->m_name = newName;
        // The new name may belong elsewhere in the order; sorting also counts the change of the
        // tree.
        entry->m_folder->SortChildren();
        if (m_fileSystem->Exists(oldDocument))
            return writer->Rename(oldDocument, entry->Path());
        return ErrorCode::Ok;
    }

    ErrorCode AssetCatalog::RenameFolder(AssetFolder* folder, StringView newName)
    {
        if (folder == m_root)
            return ErrorCode::NotSupported;
        if (!IsValidEntryName(newName) || newName == folder->Name())
            return ErrorCode::InvalidArgument;
        if (folder->m_parent->FindSubfolder(newName) != nullptr)
            return ErrorCode::AlreadyExists;
        FileWriter* writer = m_fileSystem->Writer();
        if (writer == nullptr)
            return ErrorCode::NotSupported;
        WideString oldPath = folder->Path();
        // Changing this one name alters the computed path of every folder and asset below, so no
        // entry has to be updated. The old path was taken before it for the rename on the mount.
        folder->m_name = newName;
        folder->m_parent->SortChildren();
        if (!oldPath.IsEmpty() && m_fileSystem->Exists(oldPath))
            return writer->Rename(oldPath, folder->Path());
        return ErrorCode::Ok;
    }

    AssetEntry* AssetCatalog::DuplicateAsset(const core::Guid& guid, StringView newName)
    {
        AssetEntry* source = FindByGuid(guid);
        if (source == nullptr || !IsValidEntryName(newName) || source->m_folder->FindAsset(newName) != nullptr ||
            FilesExistFor(source->m_folder->Path(), newName))
            return nullptr;
        // The copy goes through a loaded object and not through the file's bytes, because the
        // envelope holds the asset's Guid and the copy gets a new one. Loading first also means
        // that an unreadable source leaves the tree as it was.
        Ref<ISerializable> object = source->LoadDocument();
        if (!object)
            return nullptr;
        AssetEntry* copy = InsertSorted(source->m_folder, NewGuid(), newName, source->TypeNamespace(), source->TypeName());
        if (copy == nullptr)
            return nullptr;
        if (copy->WriteDocument(*object) != ErrorCode::Ok)
        {
            // The index never lists an asset without a document.
            RemoveEntry(copy);
            return nullptr;
        }
        // Comes last, so sidecars are written only beside a document that was written without
        // error.
        CopySidecars(*source, *copy);
        return copy;
    }

    ErrorCode AssetCatalog::CopyAssetInto(AssetEntry& target, const core::Guid& sourceGuid)
    {
        AssetEntry* source = FindByGuid(sourceGuid);
        if (source == nullptr)
            return ErrorCode::NotFound;
        Ref<ISerializable> object = source->LoadDocument();
        if (!object)
            return ErrorCode::Unknown;
        // The target entry keeps its Guid, name and place; it receives the source's content. If
        // this write fails, no sidecar has been copied yet.
        ErrorCode code = target.WriteDocument(*object);
        if (code != ErrorCode::Ok)
            return code;
        CopySidecars(*source, target);
        return ErrorCode::Ok;
    }

    void AssetCatalog::OnFilesChanged(const Array<WideString>& paths, AssetChangeSet& out)
    {
        for (const WideString& path : paths)
        {
            // The paths do not say what happened to the file; OnDocumentChanged finds out by
            // trying to open it. Other files are taken as possible sidecars, and those that belong
            // to no asset are ignored there.
            if (path.View().EndsWith(m_extension))
                OnDocumentChanged(path, StringView(path.CStr(), path.Size() - m_extension.Size()), out);
            else
                OnSidecarChanged(path, out);
        }
    }

    void AssetCatalog::OnSidecarChanged(StringView path, AssetChangeSet& out)
    {
        // For a file that is no sidecar AssetPathOf returns an empty path, and FindByPath answers
        // null to that.
        AssetEntry* entry = FindByPath(AssetPathOf(path, m_extension));
        if (entry == nullptr)
            return;
        // An asset that is new in this change set is not listed as modified as well.
        for (const core::Guid& added : out.added)
        {
            if (added == entry->Guid())
                return;
        }
        AddUnique(out.modified, entry->Guid());
    }

    WideString AssetCatalog::AssetPathOf(StringView path, StringView extension)
    {
        isize slash = LastIndexOf(path, '/');
        // Without a '/' slash is -1, so slash + 1 is 0 and the file name is the whole path.
        StringView fileName(path.Data() + (slash + 1), path.Size() - static_cast<usize>(slash + 1));
        // The file name must be longer than the extension, so a file named with the extension
        // alone is not taken for a document.
        if (!extension.IsEmpty() && fileName.Size() > extension.Size() && fileName.EndsWith(extension))
            return WideString(StringView(path.Data(), path.Size() - extension.Size()));
        StringView rest;
        bool isData = false;
        if (!StripSidecarExtension(path, rest, isData))
            return WideString();
        // The last dot separates the sidecar's name, which holds no dot itself, while asset names
        // may: "rock.2.albedo.bin" belongs to "rock.2". For "props/rock.albedo.bin" the rest is
        // "props/rock.albedo", the dot is at 10 and the slash at 5, and the first 10 characters
        // give "props/rock".
        isize dot = LastIndexOf(rest, '.');
        isize restSlash = LastIndexOf(rest, '/');
        // Rejects a dot that lies in a folder name, as in "a.b/rock.bin" (dot 1, slash 3), and one
        // that starts the file name, which would leave the asset without a name.
        if (dot < 0 || dot <= restSlash + 1)
            return WideString();
        StringView sidecar(rest.Data() + dot + 1, rest.Size() - static_cast<usize>(dot + 1));
        if (!IsValidSidecarName(sidecar))
            return WideString();
        return WideString(StringView(rest.Data(), static_cast<usize>(dot)));
    }

    void AssetCatalog::OnDocumentChanged(StringView documentPath, StringView assetPath, AssetChangeSet& out)
    {
        AssetEntry* existing = FindByPath(assetPath);
        UniquePtr<Stream> stream = m_fileSystem->Open(documentPath, FileMode::Read);
        // A document that no longer opens counts as deleted. Nothing is reported when the index
        // did not know it.
        if (!stream)
        {
            if (existing != nullptr)
            {
                // A copy, not a reference: RemoveEntry frees the entry that holds the Guid, and it
                // is reported afterwards.
                core::Guid guid = existing->Guid();
                RemoveEntry(existing);
                AddUnique(out.removed, guid);
            }
            return;
        }
        EnvelopeHeader header;
        // An entry already in the index is left as it was, so a document caught half written does
        // not make its asset disappear.
        if (!ReadHeader(*stream, header) || header.guid.IsNil())
        {
            out.unreadable.PushBack(WideString(documentPath));
            return;
        }
        // With the same Guid and type the entry is updated in place, so pointers to it stay valid.
        if (existing != nullptr && existing->Guid() == header.guid && existing->TypeNamespace() == StringView(header.typeNamespace) &&
            existing->TypeName() == StringView(header.typeName))
        {
            if (header.hasSource)
                existing->SetSource(header.source);
            else
                existing->ClearSource();
            Touch();
            AddUnique(out.modified, header.guid);
            return;
        }
        // The identity changed, so the entry is replaced. With the same Guid and another type the
        // asset is reported as modified; with another Guid the old one is reported as removed and
        // the new one as added.
        bool recreated = false;
        if (existing != nullptr)
        {
            core::Guid guid = existing->Guid();
            RemoveEntry(existing);
            if (guid == header.guid)
                recreated = true;
            else
                AddUnique(out.removed, guid);
        }
        AssetFolder* folder = m_root;
        StringView name;
        // Creates index folders for the directories on the way that are not known yet; the last
        // part becomes the asset's name. A folder name that AddSubfolder refuses, such as "..",
        // ends the walk with a null folder.
        ForEachPart(assetPath, [&](StringView part, bool isLast) {
            if (isLast)
                name = part;
            else
                folder = folder->GetOrCreateSubfolder(part);
            return folder != nullptr;
        });
        if (folder == nullptr)
            return;
        AssetEntry* entry = InsertSorted(folder, header.guid, name, header.typeNamespace, header.typeName);
        if (entry != nullptr && header.hasSource)
            entry->SetSource(header.source);
        AddUnique(recreated ? out.modified : out.added, header.guid);
    }

    // ---- LayeredAssetCatalog -----------------------------------------------------------------

    AssetEntry* LayeredAssetCatalog::Accept(AssetEntry* entry) const
    {
        // Without a filter nothing from the fallback is accepted, so the fallback stays hidden
        // until SetFilter is called.
        if (entry == nullptr || !m_filter)
            return nullptr;
        return m_filter(entry->TypeNamespace(), entry->TypeName()) ? entry : nullptr;
    }

    AssetEntry* LayeredAssetCatalog::FindByPath(StringView path)
    {
        AssetEntry* entry = m_primary->FindByPath(path);
        // A hit in the primary catalog is returned as it is; the filter applies to the fallback's
        // answers only.
        if (entry != nullptr || m_fallback == nullptr)
            return entry;
        return Accept(m_fallback->FindByPath(path));
    }

    AssetEntry* LayeredAssetCatalog::FindByGuid(const core::Guid& guid)
    {
        AssetEntry* entry = m_primary->FindByGuid(guid);
        // When both catalogs know the Guid the primary's entry wins, so it can stand in for an
        // asset of the fallback.
        if (entry != nullptr || m_fallback == nullptr)
            return entry;
        return Accept(m_fallback->FindByGuid(guid));
    }

    Ref<ISerializable> LayeredAssetCatalog::LoadByGuid(const core::Guid& guid)
    {
        // Goes through this class's own lookup and does not ask either catalog to load, so a
        // document of the fallback is subject to the filter here as well.
        AssetEntry* entry = FindByGuid(guid);
        return entry != nullptr ? entry->LoadDocument() : Ref<ISerializable>();
    }
} // namespace core
