/*
 * Runs asset catalogs against real folders and a pack file: scanning, lookup, loading, editing and
 * rescans, then two catalogs layered over each other. Most tests build a TextTree, which fills a
 * temporary folder, and then scan it with a new catalog. Results are checked in the index, through
 * lookups by path and Guid, and often on disk too, through the files that exist and what they
 * hold. The steps of a test build on each other, so their order matters.
 */
#include "AssetTestSupport.h"
#include "SerializerTestSupport.h"

#include "Core/FileSystem/DirectoryFileSystem.h"
#include "Core/FileSystem/PackFileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace core;
using namespace serializationtest;

namespace
{
    // Copies by length and not up to a terminator, so a name with a zero byte inside stays whole
    // in comparisons and messages.
    std::string Str(StringView view) { return std::string(view.Data(), view.Size()); }

    Ref<TestAsset> MakeAsset(i32 value, const char* label, bool other = false)
    {
        // The first arm is wrapped in Ref<TestAsset> so that both arms of the conditional have one
        // type.
        Ref<TestAsset> asset = other ? Ref<TestAsset>(MakeRef<OtherAsset>(DefaultAllocator())) : MakeRef<TestAsset>(DefaultAllocator());
        asset->value = value;
        asset->label = WideString(label);
        return asset;
    }

    // Keeps the order of the array, so comparing the result checks the sorting as well as the
    // content.
    std::vector<std::string> Names(const Array<AssetEntry*>& assets)
    {
        std::vector<std::string> names;
        for (AssetEntry* entry : assets)
            names.push_back(Str(entry->Name()));
        return names;
    }

    std::vector<std::string> Names(const Array<AssetFolder*>& folders)
    {
        std::vector<std::string> names;
        for (AssetFolder* folder : folders)
            names.push_back(Str(folder->Name()));
        return names;
    }

    // The high half shows up in the text documents as 00000000-0000-1111 and so on. The rescan
    // test searches for that text, so changing these values breaks it.
    const Guid kIntro(0x1111, 1);
    const Guid kHero(0x2222, 2);
    const Guid kRock(0x3333, 3);

    // A text catalog over a temporary folder holding Levels/Intro, Hero (with a sidecar) and Props/Rock.
    struct TextTree
    {
        TextTree() : fileSystem(StringView(folder.Path().c_str()))
        {
            // Comes before the first catalog, which is handed the registries. Each TextTree calls
            // it again in the same process, so it has to bear repeated calls.
            RegisterTestTypes();
            std::filesystem::create_directories(folder / "Levels");
            std::filesystem::create_directories(folder / "Props");
            {
                // This catalog lives only in the inner block. Tests make their own afterwards, so
                // what they see comes from scanning the files and not from entries left in memory.
                AssetCatalog writer = MakeCatalog();
                WriteAsset(writer, writer.Root().AddSubfolder("Levels"), kIntro, "Intro", 1, "intro");
                AssetEntry* hero = WriteAsset(writer, &writer.Root(), kHero, "Hero", 2, "hero");
                const u8 pixels[] = {7, 8};
                hero->WriteSidecar("pixels", Span<const u8>(pixels, 2), true);
                WriteAsset(writer, writer.Root().AddSubfolder("Props"), kRock, "Rock", 3, "rock");
            }
            // Two files that must not become assets. The first has another extension and is passed
            // over; the second has the right extension but unclosed elements, so it is tried and
            // fails to read.
            WriteHostFile(folder / "notes.txt", "ignored");
            WriteHostFile(folder / "Broken.xasset", "<root><string>");
        }

        AssetCatalog MakeCatalog()
        {
            return AssetCatalog(DefaultAllocator(), &fileSystem, TextFactory(), ".xasset", FactoryRegistry::Get(), TypeRegistry::Get());
        }

        static AssetEntry* WriteAsset(AssetCatalog&, AssetFolder* folder, const Guid& guid, const char* name, i32 value,
                                      const char* label)
        {
            AssetEntry* entry = folder->CreateAssetWithGuid(guid, name, TestAssetType());
            Ref<TestAsset> asset = MakeAsset(value, label);
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that returns one.
            EXPECT_EQ(entry->WriteDocument(*asset), ErrorCode::Ok);
            return entry;
        }

        // Declared before fileSystem because members are built in this order and the file system's
        // constructor needs the folder's path. On teardown the file system goes first.
        TempFolder folder;
        DirectoryFileSystem fileSystem;
    };
} // namespace

TEST(AssetCatalog, ScanFindAndLoadText)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    EXPECT_EQ(catalog.DocumentsScanned(), 4u); // Broken.xasset is opened but left out
    EXPECT_GT(catalog.BytesScanned(), 0u);
    // ...and named among the documents that did not read, by its path in the mount.
    ASSERT_EQ(catalog.UnreadableDocuments().Size(), 1u);
    EXPECT_EQ(Str(catalog.UnreadableDocuments()[0].View()), "Broken.xasset");
    EXPECT_EQ(Names(catalog.Root().Subfolders()), (std::vector<std::string>{"Levels", "Props"}));
    EXPECT_EQ(Names(catalog.Root().Assets()), (std::vector<std::string>{"Hero"}));

    // Lookup paths carry no extension, while Path() further down includes it. A leading or doubled
    // slash is ignored and case counts. A trailing slash, an empty path or the name of a folder
    // finds nothing.
    AssetEntry* intro = catalog.FindByPath("Levels/Intro");
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(intro, catalog.FindByGuid(kIntro));
    EXPECT_EQ(catalog.FindByPath("Levels//Intro"), intro);
    EXPECT_EQ(catalog.FindByPath("/Levels/Intro"), intro);
    EXPECT_EQ(catalog.FindByPath("levels/Intro"), nullptr);
    EXPECT_EQ(catalog.FindByPath(""), nullptr);
    EXPECT_EQ(catalog.FindByPath("Levels/"), nullptr);
    EXPECT_EQ(catalog.FindByPath("Levels"), nullptr);
    EXPECT_EQ(catalog.FindByGuid(Guid(5, 5)), nullptr);
    EXPECT_EQ(Str(intro->Path()), "Levels/Intro.xasset");
    EXPECT_EQ(Str(intro->TypeName()), "TestAsset");
    EXPECT_TRUE(intro->SourceKnown()); // the text header held an (empty) source

    Ref<ISerializable> loaded = catalog.LoadByGuid(kIntro);
    // Stops the test here on failure, as the next line would follow a null reference.
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<TestAsset*>(loaded.Get())->label, "intro");
    EXPECT_FALSE(catalog.LoadByGuid(Guid(5, 5)));
}

// The same scan, find and load as for text, but with the binary format and from a pack instead of
// a folder.
TEST(AssetCatalog, ScanFindAndLoadBinaryPack)
{
    RegisterTestTypes();
    TempFolder folder;
    PackWriter pack;
    {
        // The documents are made by a binary catalog over a scratch folder, then packed.
        TempFolder scratch;
        DirectoryFileSystem scratchFiles(StringView(scratch.Path().c_str()));
        AssetCatalog writer(DefaultAllocator(), &scratchFiles, BinaryFactory(), ".rasset", FactoryRegistry::Get(), TypeRegistry::Get());
        std::filesystem::create_directories(scratch / "Levels");
        AssetEntry* intro = writer.Root().AddSubfolder("Levels")->CreateAssetWithGuid(kIntro, "Intro", TestAssetType());
        AssetEntry* hero = writer.Root().CreateAssetWithGuid(kHero, "Hero", TestAssetType());
        ASSERT_EQ(intro->WriteDocument(*MakeAsset(1, "intro")), ErrorCode::Ok);
        ASSERT_EQ(hero->WriteDocument(*MakeAsset(2, "hero")), ErrorCode::Ok);
        // The names in the pack are the paths the documents had in the scratch folder, so the
        // catalog over the pack builds the same folder tree from them.
        for (const char* name : {"Levels/Intro.rasset", "Hero.rasset"})
        {
            std::string bytes = ReadHostFile(scratch / name);
            pack.Add(name, Span<const u8>(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
        }
        // A sidecar is named after its asset, its own name and an extension, which is how
        // OpenSidecar finds it below. The size of 2 leaves out the terminator of the literal.
        pack.Add("Hero.pixels.data", Span<const u8>(reinterpret_cast<const u8*>("px"), 2));
    }
    std::string packPath = folder / "content.pak";
    ASSERT_EQ(pack.Write(StringView(packPath.c_str())), ErrorCode::Ok);
    PackFileSystem fileSystem(StringView(packPath.c_str()));
    ASSERT_TRUE(fileSystem.IsMounted());

    AssetCatalog catalog(DefaultAllocator(), &fileSystem, BinaryFactory(), ".rasset", FactoryRegistry::Get(), TypeRegistry::Get());
    // The pack holds three files, but the sidecar is not a document and is not counted.
    EXPECT_EQ(catalog.DocumentsScanned(), 2u);
    AssetEntry* intro = catalog.FindByPath("Levels/Intro");
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(catalog.FindByGuid(kIntro), intro);
    EXPECT_FALSE(intro->SourceKnown()); // binary headers hold no source
    Ref<ISerializable> loaded = catalog.LoadByGuid(kHero);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(static_cast<TestAsset*>(loaded.Get())->value, 2);
    UniquePtr<Stream> pixels = catalog.FindByGuid(kHero)->OpenSidecar("pixels");
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->Size(), 2);

    // A pack is read-only: every editing operation answers NotSupported.
    EXPECT_EQ(catalog.DeleteAsset(kHero), ErrorCode::NotSupported);
    EXPECT_EQ(catalog.RenameAsset(kHero, "Villain"), ErrorCode::NotSupported);
    EXPECT_EQ(catalog.MoveAsset(kHero, intro->Folder()), ErrorCode::NotSupported);
    EXPECT_EQ(catalog.RenameFolder(intro->Folder(), "Maps"), ErrorCode::NotSupported);
    EXPECT_EQ(catalog.DeleteFolder(intro->Folder()), ErrorCode::NotSupported);
    EXPECT_EQ(catalog.DuplicateAsset(kHero, "Copy"), nullptr);
    // The refused delete left the entry in the index.
    EXPECT_NE(catalog.FindByGuid(kHero), nullptr);
}

TEST(AssetCatalog, NameOrderAndUniqueNames)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    AssetFolder* folder = catalog.Root().AddSubfolder("Order");
    // The order ignores case, so "A" and "a" count as equal and keep the order they were inserted
    // in: "A" came before "a". The "ABC" check below shows the same, since neither case is the
    // lesser.
    for (const char* name : {"b", "A", "a"})
        catalog.InsertSorted(folder, Guid(), name, "test", "TestAsset");
    EXPECT_EQ(Names(folder->Assets()), (std::vector<std::string>{"A", "a", "b"}));
    EXPECT_TRUE(AssetNameLess("abc", "abd"));
    EXPECT_TRUE(AssetNameLess("ab", "abc"));
    EXPECT_FALSE(AssetNameLess("ABC", "abc"));
    // Bytes compare as unsigned. Taken as signed, 0xC3 would be negative and would sort before
    // "Z".
    EXPECT_TRUE(AssetNameLess("Z", "\xC3"));

    catalog.InsertSorted(folder, Guid(), "Rock", "test", "TestAsset");
    catalog.InsertSorted(folder, Guid(), "Rock.2", "test", "TestAsset");
    // A free name comes back unchanged. A taken one gets the first free number from 2 on: "Rock"
    // and "Rock.2" exist, so the answer is "Rock.3".
    EXPECT_EQ(Str(folder->UniqueAssetName("Rock")), "Rock.3");
    EXPECT_EQ(Str(folder->UniqueAssetName("Stone")), "Stone");
    folder->AddSubfolder("Sub");
    EXPECT_EQ(Str(folder->UniqueSubfolderName("Sub")), "Sub.2");
    EXPECT_EQ(folder->GetOrCreateSubfolder("Sub"), folder->FindSubfolder("Sub"));
    // The slash is put in only when both sides hold something, so assets in the root get no
    // leading slash.
    EXPECT_EQ(Str(JoinCatalogPath("", "b")), "b");
    EXPECT_EQ(Str(JoinCatalogPath("a", "")), "a");
    EXPECT_EQ(Str(JoinCatalogPath("a", "b")), "a/b");

    // Re-sorting a long list keeps equal names in their order (runs of 32 merged).
    AssetFolder* many = catalog.Root().AddSubfolder("Many");
    std::vector<AssetEntry*> made;
    for (int i = 0; i < 100; ++i)
    {
        // Since 7 and 26 share no factor, the letters come scrambled but all of them occur: a, h,
        // o, v, c and so on. With 100 assets over 26 letters each name occurs three or four times,
        // which gives plenty of equal names over several runs.
        std::string name = std::string(1, static_cast<char>('a' + (i * 7) % 26));
        made.push_back(catalog.InsertSorted(many, Guid(), name.c_str(), "test", "TestAsset"));
    }
    u64 revision = catalog.Revision();
    many->SortChildren();
    // Sorting raises the revision once for the whole folder, however many children it has.
    EXPECT_EQ(catalog.Revision(), revision + 1);
    const Array<AssetEntry*>& sorted = many->Assets();
    // Asks only that no entry is less than the one before it, because equal neighbours are
    // allowed.
    for (usize i = 1; i < sorted.Size(); ++i)
        EXPECT_FALSE(AssetNameLess(sorted[i]->Name(), sorted[i - 1]->Name()));

    // CreateAsset answers the existing asset of a name, else draws a new version-4 Guid.
    AssetEntry* fresh = folder->CreateAsset("Fresh", TestAssetType());
    EXPECT_EQ(folder->CreateAsset("Fresh", TestAssetType()), fresh);
    // The version is the 13th hex digit of a Guid, which is bits 12 to 15 of the high half: one
    // ending in 0x4abc gives 4.
    EXPECT_EQ((fresh->Guid().high >> 12) & 0xF, 4u);
    EXPECT_EQ(catalog.FindByGuid(fresh->Guid()), fresh);
}

TEST(AssetCatalog, DeleteAssetAndFolder)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    EXPECT_EQ(catalog.DeleteAsset(Guid(5, 5)), ErrorCode::NotFound);
    EXPECT_EQ(catalog.DeleteAsset(kHero), ErrorCode::Ok);
    EXPECT_EQ(catalog.FindByGuid(kHero), nullptr);
    EXPECT_EQ(catalog.FindByPath("Hero"), nullptr);
    // Deleting an asset takes its sidecars along with its document.
    EXPECT_FALSE(std::filesystem::exists(tree.folder / "Hero.xasset"));
    EXPECT_FALSE(std::filesystem::exists(tree.folder / "Hero.pixels.data"));

    // The root stands for the mount itself and cannot be deleted.
    EXPECT_EQ(catalog.DeleteFolder(&catalog.Root()), ErrorCode::NotSupported);
    AssetFolder* levels = catalog.Root().FindSubfolder("Levels");
    // The folder is not empty. Its assets leave the index and the disk, and then its directory
    // goes too.
    EXPECT_EQ(catalog.DeleteFolder(levels), ErrorCode::Ok);
    EXPECT_EQ(catalog.FindByGuid(kIntro), nullptr);
    EXPECT_EQ(catalog.Root().FindSubfolder("Levels"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(tree.folder / "Levels"));

    // A folder whose directory cannot be removed stays, with its code returned.
    AssetFolder* props = catalog.Root().FindSubfolder("Props");
    // This file belongs to no asset, so nothing deletes it and the directory cannot be removed as
    // empty.
    WriteHostFile(tree.folder / "Props/keep.txt", "x");
    EXPECT_NE(catalog.DeleteFolder(props), ErrorCode::Ok);
    EXPECT_EQ(catalog.Root().FindSubfolder("Props"), props);
    // The assets were deleted before the directory failed, so a failed DeleteFolder can still have
    // taken the folder's contents.
    EXPECT_EQ(catalog.FindByGuid(kRock), nullptr);
}

TEST(AssetCatalog, DeleteFolderDeletesItsOwnAssetsOnly)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    // Levels/Intro and a root asset of the same Guid, added last (so the Guid maps to it), and an
    // asset without a Guid inside Levels.
    AssetEntry* twin = TextTree::WriteAsset(catalog, &catalog.Root(), kIntro, "Twin", 4, "twin");
    ASSERT_EQ(catalog.FindByGuid(kIntro), twin);
    AssetFolder* levels = catalog.Root().FindSubfolder("Levels");
    // An asset without a Guid cannot be found by Guid. Deleting the folder's assets by a Guid
    // lookup would miss this one and hit Twin instead of Intro, so the entries themselves have to
    // be used.
    AssetEntry* nil = TextTree::WriteAsset(catalog, levels, Guid(), "Nil", 5, "nil");
    ASSERT_NE(nil, nullptr);
    EXPECT_EQ(catalog.DeleteFolder(levels), ErrorCode::Ok);
    // The directory is gone, so the files of both assets in it were deleted as well.
    EXPECT_FALSE(std::filesystem::exists(tree.folder / "Levels"));
    EXPECT_EQ(catalog.FindByGuid(kIntro), twin);
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "Twin.xasset"));
    EXPECT_EQ(catalog.Root().FindSubfolder("Levels"), nullptr);
}

TEST(AssetCatalog, MoveAsset)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    AssetFolder* levels = catalog.Root().FindSubfolder("Levels");
    AssetFolder* props = catalog.Root().FindSubfolder("Props");
    EXPECT_EQ(catalog.MoveAsset(Guid(5, 5), levels), ErrorCode::NotFound);
    // Moving an asset to the folder it is already in is refused as a bad argument, not as a name
    // clash.
    EXPECT_EQ(catalog.MoveAsset(kIntro, levels), ErrorCode::InvalidArgument);
    // InsertSorted adds an entry to the index and the test writes no file for it, so the clash
    // below comes from the index alone.
    catalog.InsertSorted(props, Guid(), "Intro", "test", "TestAsset");
    EXPECT_EQ(catalog.MoveAsset(kIntro, props), ErrorCode::AlreadyExists);
    // The refused move left the asset where it was.
    EXPECT_EQ(catalog.FindByGuid(kIntro)->Folder(), levels);

    AssetFolder* newFolder = catalog.Root().AddSubfolder("New");
    EXPECT_EQ(catalog.MoveAsset(kHero, newFolder), ErrorCode::Ok);
    EXPECT_EQ(catalog.FindByPath("New/Hero"), catalog.FindByGuid(kHero));
    EXPECT_EQ(catalog.FindByPath("Hero"), nullptr);
    // The test made no directory for this folder itself, yet after the move the document and its
    // sidecar are both there.
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "New/Hero.xasset"));
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "New/Hero.pixels.data"));
    EXPECT_FALSE(std::filesystem::exists(tree.folder / "Hero.xasset"));
    // Loads from the new place, so the entry's path and the moved file agree.
    EXPECT_TRUE(catalog.LoadByGuid(kHero));
}

TEST(AssetCatalog, RenameAssetAndFolder)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    EXPECT_EQ(catalog.RenameAsset(Guid(5, 5), "X"), ErrorCode::NotFound);
    EXPECT_EQ(catalog.RenameAsset(kHero, ""), ErrorCode::InvalidArgument);
    // The present name counts as a bad argument, although an asset of that name exists.
    EXPECT_EQ(catalog.RenameAsset(kHero, "Hero"), ErrorCode::InvalidArgument);
    catalog.InsertSorted(&catalog.Root(), Guid(), "Taken", "test", "TestAsset");
    EXPECT_EQ(catalog.RenameAsset(kHero, "Taken"), ErrorCode::AlreadyExists);

    EXPECT_EQ(catalog.RenameAsset(kHero, "Villain"), ErrorCode::Ok);
    EXPECT_EQ(catalog.FindByPath("Villain"), catalog.FindByGuid(kHero));
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "Villain.xasset"));
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "Villain.pixels.data"));
    EXPECT_FALSE(std::filesystem::exists(tree.folder / "Hero.pixels.data"));
    // "Hero" would stand before "Taken" and "Villain" stands after it, so the renamed entry was
    // put in its new sorted place.
    EXPECT_EQ(Names(catalog.Root().Assets()), (std::vector<std::string>{"Taken", "Villain"}));

    AssetFolder* levels = catalog.Root().FindSubfolder("Levels");
    EXPECT_EQ(catalog.RenameFolder(&catalog.Root(), "X"), ErrorCode::NotSupported);
    EXPECT_EQ(catalog.RenameFolder(levels, ""), ErrorCode::InvalidArgument);
    EXPECT_EQ(catalog.RenameFolder(levels, "Levels"), ErrorCode::InvalidArgument);
    EXPECT_EQ(catalog.RenameFolder(levels, "Props"), ErrorCode::AlreadyExists);
    // The assets below a renamed folder follow it: their lookup paths change, their Guids stay and
    // their files lie in the renamed directory.
    EXPECT_EQ(catalog.RenameFolder(levels, "Maps"), ErrorCode::Ok);
    EXPECT_EQ(catalog.FindByPath("Maps/Intro"), catalog.FindByGuid(kIntro));
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "Maps/Intro.xasset"));
    EXPECT_EQ(Names(catalog.Root().Subfolders()), (std::vector<std::string>{"Maps", "Props"}));
    EXPECT_TRUE(catalog.LoadByGuid(kIntro));
}

TEST(AssetCatalog, FilesTheIndexDoesNotListAreNeverReplaced)
{
    // Broken.xasset lies in the root but did not read, so the index does not list it; the same
    // goes for a document or a sidecar without one put in place after the scan.
    TextTree tree;
    // All three files are in place before the scan. The first is a document that does not read;
    // the other two are sidecars with no document beside them.
    WriteHostFile(tree.folder / "Levels/Hero.xasset", "unreadable");
    WriteHostFile(tree.folder / "Props/Hero.pixels.data", "orphan");
    WriteHostFile(tree.folder / "Lonely.pixels.bin", "lonely");
    AssetCatalog catalog = tree.MakeCatalog();
    std::vector<std::string> unreadable;
    for (const WideString& path : catalog.UnreadableDocuments())
        unreadable.push_back(Str(path.View()));
    // Sorted here so that the test does not depend on the order in which the folders are scanned.
    std::sort(unreadable.begin(), unreadable.end());
    EXPECT_EQ(unreadable, (std::vector<std::string>{"Broken.xasset", "Levels/Hero.xasset"}));
    AssetEntry* hero = catalog.FindByGuid(kHero);
    ASSERT_NE(hero, nullptr);
    AssetFolder* levels = catalog.Root().FindSubfolder("Levels");
    AssetFolder* props = catalog.Root().FindSubfolder("Props");

    // Each target name is free in the index and taken only on disk. "Broken" and Levels clash with
    // an unread document, "Lonely" and Props with a stray sidecar. Going by the index alone would
    // overwrite these files or hand a stray sidecar to the wrong asset.
    EXPECT_EQ(catalog.RenameAsset(kHero, "Broken"), ErrorCode::AlreadyExists);
    EXPECT_EQ(catalog.RenameAsset(kHero, "Lonely"), ErrorCode::AlreadyExists);
    EXPECT_EQ(catalog.MoveAsset(kHero, levels), ErrorCode::AlreadyExists);
    EXPECT_EQ(catalog.MoveAsset(kHero, props), ErrorCode::AlreadyExists);
    EXPECT_EQ(catalog.DuplicateAsset(kHero, "Broken"), nullptr);
    EXPECT_EQ(catalog.DuplicateAsset(kHero, "Lonely"), nullptr);

    // Nothing moved: neither the index nor a file.
    EXPECT_EQ(catalog.FindByPath("Hero"), hero);
    EXPECT_EQ(hero->Folder(), &catalog.Root());
    EXPECT_EQ(Names(catalog.Root().Assets()), (std::vector<std::string>{"Hero"}));
    EXPECT_EQ(ReadHostFile(tree.folder / "Broken.xasset"), "<root><string>");
    EXPECT_EQ(ReadHostFile(tree.folder / "Levels/Hero.xasset"), "unreadable");
    EXPECT_EQ(ReadHostFile(tree.folder / "Props/Hero.pixels.data"), "orphan");
    EXPECT_EQ(ReadHostFile(tree.folder / "Lonely.pixels.bin"), "lonely");
    // The octal escapes are the bytes 7 and 8 that TextTree wrote as pixels.
    EXPECT_EQ(ReadHostFile(tree.folder / "Hero.pixels.data"), std::string("\7\10"));
    EXPECT_TRUE(catalog.LoadByGuid(kHero));
}

TEST(AssetCatalog, NamesThatAreNotOneFileAreRefusedBeforeAnythingChanges)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    AssetEntry* hero = catalog.FindByGuid(kHero);
    AssetFolder* levels = catalog.Root().FindSubfolder("Levels");
    // The view with the zero byte needs its length given, as the literal would otherwise end after
    // "a". The separators and the dot names would lead to another folder instead of naming one
    // file.
    const StringView badNames[] = {"", ".", "..", "a/b", "/", "a\\b", StringView("a\0b", 3), "Levels/..", "../Hero"};
    for (StringView name : badNames)
    {
        // Adds the name to any failure message in this round, since the checks are the same for
        // every name.
        SCOPED_TRACE(Str(name));
        // Calls that return a code answer InvalidArgument, and calls that return an entry or a
        // folder answer null.
        EXPECT_EQ(catalog.RenameAsset(kHero, name), ErrorCode::InvalidArgument);
        EXPECT_EQ(catalog.RenameFolder(levels, name), ErrorCode::InvalidArgument);
        EXPECT_EQ(catalog.DuplicateAsset(kHero, name), nullptr);
        EXPECT_EQ(catalog.Root().CreateAsset(name, TestAssetType()), nullptr);
        EXPECT_EQ(catalog.Root().CreateAssetWithGuid(Guid(9, 9), name, TestAssetType()), nullptr);
        EXPECT_EQ(catalog.Root().AddSubfolder(name), nullptr);
        EXPECT_EQ(catalog.Root().GetOrCreateSubfolder(name), nullptr);
    }
    // Checked once after all the names, so a trace left by any of the refused calls would show
    // here.
    EXPECT_EQ(catalog.FindByPath("Hero"), hero);
    EXPECT_EQ(Names(catalog.Root().Assets()), (std::vector<std::string>{"Hero"}));
    EXPECT_EQ(Names(catalog.Root().Subfolders()), (std::vector<std::string>{"Levels", "Props"}));
    EXPECT_EQ(catalog.FindByPath("Levels/Intro"), catalog.FindByGuid(kIntro));
    EXPECT_EQ(catalog.FindByGuid(Guid(9, 9)), nullptr);
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "Hero.xasset"));
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "Levels/Intro.xasset"));
    // Names that merely hold dots are names like any other.
    EXPECT_EQ(catalog.RenameAsset(kHero, "Hero.v2"), ErrorCode::Ok);
    // Only "." and ".." themselves are refused, so a name that begins with dots passes.
    EXPECT_EQ(catalog.RenameFolder(levels, "...Maps"), ErrorCode::Ok);
}

TEST(AssetCatalog, DuplicateAndCopyInto)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    EXPECT_EQ(catalog.DuplicateAsset(Guid(5, 5), "Copy"), nullptr);
    // A duplicate stays in the folder of its source, so the source's own name is already taken.
    EXPECT_EQ(catalog.DuplicateAsset(kHero, "Hero"), nullptr);

    AssetEntry* copy = catalog.DuplicateAsset(kHero, "Copy");
    ASSERT_NE(copy, nullptr);
    // The copy gets a Guid of its own, so both assets can be found.
    EXPECT_NE(copy->Guid(), kHero);
    EXPECT_EQ(catalog.FindByPath("Copy"), copy);
    EXPECT_EQ(ReadHostFile(tree.folder / "Copy.pixels.data"), std::string("\7\10"));
    Ref<ISerializable> loaded = catalog.LoadByGuid(copy->Guid());
    ASSERT_TRUE(loaded);
    // The label is part of the object and is copied as it is. Only the entry's name is new.
    EXPECT_EQ(static_cast<TestAsset*>(loaded.Get())->label, "hero");

    // A source whose document cannot be written again leaves no entry behind.
    AssetEntry* poison = catalog.Root().CreateAssetWithGuid(Guid(7, 7), "Poison", TestAssetType());
    // Puts a readable document in place by hand: Hero's file, with the label changed just below.
    // Writing it through the entry would not work, as the point is an object that loads but cannot
    // be written.
    WriteHostFile(tree.folder / "Poison.xasset", ReadHostFile(tree.folder / "Hero.xasset"));
    {
        std::string text = ReadHostFile(tree.folder / "Poison.xasset");
        // The angle brackets are part of the search so that only the element's text matches. The 6
        // is the length of ">hero<".
        text.replace(text.find(">hero<"), 6, ">poison<");
        WriteHostFile(tree.folder / "Poison.xasset", text);
    }
    ASSERT_NE(poison, nullptr);
    // Taken after Poison was added, so any difference comes from the duplicate alone.
    usize before = catalog.Root().Assets().Size();
    EXPECT_EQ(catalog.DuplicateAsset(Guid(7, 7), "PoisonCopy"), nullptr);
    EXPECT_EQ(catalog.Root().Assets().Size(), before);
    EXPECT_EQ(catalog.FindByPath("PoisonCopy"), nullptr);
    EXPECT_FALSE(std::filesystem::exists(tree.folder / "PoisonCopy.xasset"));

    // CopyAssetInto writes the source's object and sidecars as the target's.
    AssetEntry* rock = catalog.FindByGuid(kRock);
    EXPECT_EQ(catalog.CopyAssetInto(*rock, Guid(5, 5)), ErrorCode::NotFound);
    AssetEntry* missing = catalog.Root().CreateAssetWithGuid(Guid(8, 8), "NoFile", TestAssetType());
    ASSERT_NE(missing, nullptr);
    // This source has an entry but no document, so the load fails and the code is Unknown. A Guid
    // without an entry gives NotFound instead, as above.
    EXPECT_EQ(catalog.CopyAssetInto(*rock, Guid(8, 8)), ErrorCode::Unknown);
    // The first argument is the target and the second the source, so Rock takes over Hero's
    // contents and keeps its own name, place and Guid.
    EXPECT_EQ(catalog.CopyAssetInto(*rock, kHero), ErrorCode::Ok);
    EXPECT_EQ(static_cast<TestAsset*>(rock->LoadDocument().Get())->label, "hero");
    // Rock had no sidecar before, so this file came from Hero.
    EXPECT_TRUE(std::filesystem::exists(tree.folder / "Props/Rock.pixels.data"));
}

TEST(AssetCatalog, ChangeSetsFromRescans)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    AssetChangeSet changes;
    EXPECT_TRUE(changes.IsEmpty());

    // Unchanged document: modified.
    Array<WideString> paths;
    paths.PushBack(WideString("Levels/Intro.xasset"));
    // A rescan must raise the revision even when the document turns out to be the same.
    u64 revision = catalog.Revision();
    catalog.OnFilesChanged(paths, changes);
    EXPECT_GT(catalog.Revision(), revision);
    ASSERT_EQ(changes.modified.Size(), 1u);
    EXPECT_EQ(changes.modified[0], kIntro);
    EXPECT_TRUE(changes.added.IsEmpty() && changes.removed.IsEmpty());

    // Guid edited in place: old removed, new added.
    changes.Clear();
    {
        std::string text = ReadHostFile(tree.folder / "Levels/Intro.xasset");
        // The 18 characters are the whole high half with its dashes. The low half stays 1, so the
        // new Guid is (0x9999, 1).
        text.replace(text.find("00000000-0000-1111"), 18, "00000000-0000-9999");
        WriteHostFile(tree.folder / "Levels/Intro.xasset", text);
    }
    catalog.OnFilesChanged(paths, changes);
    ASSERT_EQ(changes.removed.Size(), 1u);
    EXPECT_EQ(changes.removed[0], kIntro);
    ASSERT_EQ(changes.added.Size(), 1u);
    EXPECT_EQ(changes.added[0], Guid(0x9999, 1));
    EXPECT_EQ(catalog.FindByPath("Levels/Intro"), catalog.FindByGuid(Guid(0x9999, 1)));
    EXPECT_EQ(catalog.FindByGuid(kIntro), nullptr);

    // The type edited in place under the same Guid: the asset is made again and reported modified,
    // neither removed nor added.
    changes.Clear();
    {
        std::string text = ReadHostFile(tree.folder / "Levels/Intro.xasset");
        const std::string key = "name=\"typeName\">";
        // Points just past the key, and the text from there up to the next '<' is the type name
        // that gets replaced.
        usize at = text.find(key) + key.size();
        text.replace(at, text.find('<', at) - at, "RetypedAsset");
        WriteHostFile(tree.folder / "Levels/Intro.xasset", text);
    }
    catalog.OnFilesChanged(paths, changes);
    ASSERT_EQ(changes.modified.Size(), 1u);
    EXPECT_EQ(changes.modified[0], Guid(0x9999, 1));
    EXPECT_TRUE(changes.added.IsEmpty() && changes.removed.IsEmpty());
    ASSERT_NE(catalog.FindByPath("Levels/Intro"), nullptr);
    EXPECT_EQ(Str(catalog.FindByPath("Levels/Intro")->TypeName()), "RetypedAsset");

    // A document whose source text went: the entry's source is no longer known.
    changes.Clear();
    ASSERT_TRUE(catalog.FindByPath("Levels/Intro")->SourceKnown());
    {
        std::string text = ReadHostFile(tree.folder / "Levels/Intro.xasset");
        usize begin = text.find("<string name=\"source\"");
        ASSERT_NE(begin, std::string::npos);
        // One past the '>', so end - 2 is the character before it. A slash there means the element
        // closes itself and the cut ends here; otherwise it runs on through "</string>", which is
        // 9 characters.
        usize end = text.find('>', begin) + 1;
        if (text[end - 2] != '/')
            end = text.find("</string>", begin) + 9;
        text.erase(begin, end - begin);
        WriteHostFile(tree.folder / "Levels/Intro.xasset", text);
    }
    catalog.OnFilesChanged(paths, changes);
    ASSERT_EQ(changes.modified.Size(), 1u);
    EXPECT_FALSE(catalog.FindByPath("Levels/Intro")->SourceKnown());

    // A new document in a new folder with a sidecar change in the same set: added only.
    changes.Clear();
    std::filesystem::create_directories(tree.folder / "Fresh");
    WriteHostFile(tree.folder / "Fresh/Tree.xasset", ReadHostFile(tree.folder / "Props/Rock.xasset"));
    {
        std::string text = ReadHostFile(tree.folder / "Fresh/Tree.xasset");
        // The document was copied from Rock, so without this edit both would have one Guid. Rock's
        // low half of 3 stays.
        text.replace(text.find("00000000-0000-3333"), 18, "00000000-0000-4444");
        WriteHostFile(tree.folder / "Fresh/Tree.xasset", text);
    }
    WriteHostFile(tree.folder / "Fresh/Tree.bark.bin", "b");
    Array<WideString> fresh;
    fresh.PushBack(WideString("Fresh/Tree.xasset"));
    fresh.PushBack(WideString("Fresh/Tree.bark.bin"));
    fresh.PushBack(WideString("Hero.pixels.data"));
    catalog.OnFilesChanged(fresh, changes);
    ASSERT_EQ(changes.added.Size(), 1u);
    EXPECT_EQ(changes.added[0], Guid(0x4444, 3));
    ASSERT_EQ(changes.modified.Size(), 1u); // the sidecar of Hero, not of the new Tree
    EXPECT_EQ(changes.modified[0], kHero);
    EXPECT_NE(catalog.FindByPath("Fresh/Tree"), nullptr);

    // Deleted and unreadable documents.
    changes.Clear();
    // The files change behind the catalog's back, and its index stays as it was until
    // OnFilesChanged is told.
    std::filesystem::remove(tree.folder / "Props/Rock.xasset");
    WriteHostFile(tree.folder / "Hero.xasset", "<root>");
    Array<WideString> gone;
    gone.PushBack(WideString("Props/Rock.xasset"));
    gone.PushBack(WideString("Hero.xasset"));
    gone.PushBack(WideString("Hero.xasset"));
    catalog.OnFilesChanged(gone, changes);
    ASSERT_EQ(changes.removed.Size(), 1u);
    EXPECT_EQ(changes.removed[0], kRock);
    // Only the Guid lists keep each value once; a path reported twice is listed twice.
    ASSERT_EQ(changes.unreadable.Size(), 2u);
    EXPECT_EQ(changes.unreadable[0], "Hero.xasset");
    EXPECT_EQ(changes.unreadable[1], "Hero.xasset");
    EXPECT_NE(catalog.FindByGuid(kHero), nullptr); // an unreadable document keeps its entry
    EXPECT_FALSE(changes.IsEmpty());

    // A changed path and the asset it belongs to. An empty asset means that the path belongs to
    // none.
    struct Case
    {
        const char* path;
        const char* asset;
    };
    // A document loses its extension and a sidecar the last two dotted parts of its file name:
    // "Hero.font.bin" gives "Hero". "Hero.data" has too few parts, and "a/.x.bin" leaves no name.
    // Dots in a folder don't count, so "Hero.a/b.bin" gives nothing while "a.b/Hero.x.data" keeps
    // its folder.
    const Case cases[] = {
        {"Levels/Intro.xasset", "Levels/Intro"}, {"Levels/.xasset", ""},           {"Textures/Hero.pixels.data", "Textures/Hero"},
        {"Hero.font.bin", "Hero"},               {"Hero.data", ""},                {"a/.x.bin", ""},
        {"Hero.a/b.bin", ""},                    {"notes.txt", ""},               {"a.b/Hero.x.data", "a.b/Hero"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(AssetCatalog::AssetPathOf(c.path, ".xasset")), c.asset) << c.path;
}

TEST(AssetCatalog, DuplicateGuidsMapLastAddedThenFirstRemaining)
{
    TextTree tree;
    AssetCatalog catalog = tree.MakeCatalog();
    AssetEntry* a = catalog.InsertSorted(&catalog.Root(), Guid(6, 6), "A", "test", "TestAsset");
    AssetEntry* b = catalog.InsertSorted(&catalog.Root(), Guid(6, 6), "B", "test", "TestAsset");
    // Both entries stay in the index, but a lookup by Guid can give only one, and the later one
    // wins.
    EXPECT_EQ(catalog.FindByGuid(Guid(6, 6)), b);
    catalog.RemoveEntry(b);
    // Removing the mapped entry hands the Guid back to the one that remains, so that asset does
    // not become unreachable by Guid.
    EXPECT_EQ(catalog.FindByGuid(Guid(6, 6)), a);
    AssetEntry* nil = catalog.InsertSorted(&catalog.Root(), Guid(), "Nil", "test", "TestAsset");
    EXPECT_EQ(catalog.FindByPath("Nil"), nil);
    // The default Guid is never used as a key, so an asset with it is found only by its path.
    EXPECT_EQ(catalog.FindByGuid(Guid()), nullptr);
}

TEST(LayeredAssetCatalog, FilterDecidesTheFallback)
{
    TextTree tree;
    AssetCatalog text = tree.MakeCatalog();
    // An asset of another type, present only in the text catalog, for the filter to turn down
    // further on.
    AssetEntry* other = text.Root().CreateAssetWithGuid(Guid(0x5555, 5), "Other", OtherAssetType());
    ASSERT_EQ(other->WriteDocument(*MakeAsset(5, "other", true)), ErrorCode::Ok);

    TempFolder cookedFolder;
    DirectoryFileSystem cookedFiles(StringView(cookedFolder.Path().c_str()));
    AssetCatalog cooked(DefaultAllocator(), &cookedFiles, BinaryFactory(), ".rasset", FactoryRegistry::Get(), TypeRegistry::Get());
    AssetEntry* cookedHero = cooked.Root().CreateAssetWithGuid(kHero, "Hero", TestAssetType());
    // Hero exists in both catalogs. The value and label differ from the text version, so a load
    // shows which catalog it came from.
    ASSERT_EQ(cookedHero->WriteDocument(*MakeAsset(99, "cooked")), ErrorCode::Ok);

    LayeredAssetCatalog layered(&cooked, &text);
    // The layered catalog shows the first catalog's root, so browsing from it does not lead to
    // assets that only the fallback holds.
    EXPECT_EQ(&layered.Root(), &cooked.Root());
    EXPECT_EQ(layered.FindByGuid(kHero), cookedHero);
    EXPECT_EQ(static_cast<TestAsset*>(layered.LoadByGuid(kHero).Get())->label, "cooked");
    // No filter: nothing from the fallback.
    EXPECT_EQ(layered.FindByGuid(kIntro), nullptr);
    EXPECT_EQ(layered.FindByPath("Levels/Intro"), nullptr);
    EXPECT_FALSE(layered.LoadByGuid(kIntro));

    // The second argument is the type name of the asset found in the fallback. Intro is a
    // TestAsset and passes. The asset of the other type, looked up below, does not.
    layered.SetFilter([](StringView, StringView name) { return name == StringView("TestAsset"); });
    EXPECT_EQ(layered.FindByGuid(kIntro), text.FindByGuid(kIntro));
    EXPECT_EQ(layered.FindByPath("Levels/Intro"), text.FindByGuid(kIntro));
    EXPECT_EQ(layered.FindByGuid(Guid(0x5555, 5)), nullptr);
    Ref<ISerializable> intro = layered.LoadByGuid(kIntro);
    ASSERT_TRUE(intro);
    EXPECT_EQ(static_cast<TestAsset*>(intro.Get())->label, "intro");

    // An empty function counts as no filter, so the fallback is shut again.
    layered.SetFilter(Function<bool(StringView, StringView)>());
    EXPECT_EQ(layered.FindByGuid(kIntro), nullptr);

    // The fallback may be null. Even a filter that lets everything through then gives nothing.
    LayeredAssetCatalog alone(&cooked, nullptr);
    alone.SetFilter([](StringView, StringView) { return true; });
    EXPECT_EQ(alone.FindByGuid(kIntro), nullptr);
}
