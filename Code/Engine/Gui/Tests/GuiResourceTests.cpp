// GUI documents and style sheets as assets, their factories, asset references, and the resolver:
// sheet and document texts, vector pictures and texture images by reference, and its refresh.

#include "GuiTestSupport.h"

#include "Assets/ImageBuffer.h"
#include "Assets/Texture.h"
#include "Core/IO/Stream.h"
#include "GameGui/GuiResourceResolver.h"
#include "Serialization/BinarySerializer.h"

#include <string>
#include <vector>

using namespace gamegui;
using namespace guitest;

namespace
{
    // A small well-formed picture with a 10 by 10 view box. It serves as the image that parses
    // and, in the sheet text test, as an asset of the wrong kind.
    const char* const kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"><rect width=\"10\" height=\"4\"/></svg>";

    // Copies by pointer and size, so the comparison covers the whole text and needs no terminator.
    std::string Text(const core::WideString& text) { return std::string(text.View().Data(), text.Size()); }

    // Gives the reference form with one pair of braces. The buffer has one character more than the
    // id's text because the concatenation reads up to the terminator.
    std::string Braced(const core::Guid& id)
    {
        char buffer[core::Guid::kTextLength + 1];
        core::Guid::ToString(id, buffer);
        return std::string("{") + buffer + "}";
    }

    std::string Bare(const core::Guid& id)
    {
        char buffer[core::Guid::kTextLength + 1];
        core::Guid::ToString(id, buffer);
        return std::string(buffer);
    }

    // The view owns nothing. In a call such as View(Bare(id)) the temporary string lives until the
    // full expression ends, which covers the call; a view kept in a variable that way would
    // dangle.
    core::StringView View(const std::string& text) { return core::StringView(text.data(), text.size()); }

    // Texture assets without a device: the size comes from the document, and a format of 0 stands
    // for a texture whose upload has not finished (no view yet).
    class TextureFactory final : public resource::ResourceFactory
    {
    public:
        const core::TypeInfo* ProductType() const override { return core::TypeInfoOf<assets::Texture>(); }
        const core::TypeInfo* SourceType() const override { return core::TypeInfoOf<assets::TextureResource>(); }
        // Builds the texture from the stored document alone. A document that does not load, or
        // that holds another type, gives an empty reference instead of a texture.
        core::Ref<core::RefCounted> Load(resource::ResourceManager&, core::AssetEntry& entry) override
        {
            core::Ref<core::ISerializable> document = entry.LoadDocument();
            assets::TextureResource* source = document ? core::Cast<assets::TextureResource>(document.Get()) : nullptr;
            if (source == nullptr)
                return core::Ref<core::RefCounted>();
            core::Ref<assets::Texture> texture = core::MakeRef<assets::Texture>(core::DefaultAllocator());
            // The image callback in these tests asks only whether the view is null, so the address
            // of a member will do. It is no real view and must not be dereferenced: format 18
            // gives this address, format 0 gives null.
            rhi::TextureView* view = source->format != 0 ? reinterpret_cast<rhi::TextureView*>(&m_viewStandIn) : nullptr;
            texture->Init(nullptr, nullptr, view, nullptr, source->width, source->height, source->format, 0);
            return core::Ref<core::RefCounted>(texture.Get());
        }

    private:
        // Textures of this factory with a nonzero format share this one address, so a test can
        // tell a view from no view, but not one texture's view from another's.
        u64 m_viewStandIn = 0;
    };

    class GuiResources : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            assets::RegisterTextureTypes();
            // The manager is handed a plain pointer; the fixture goes on owning the factory.
            catalog.resources->AddFactory(&textures);
            resolver.SetResourceManager(catalog.resources.get());
        }

        // Writing again under the same id replaces the stored asset, which is how the tests stage
        // a reload. The new values show in the resolver after its next Refresh.
        void WriteTexture(const core::Guid& id, u32 width, u32 height, u32 format)
        {
            core::Ref<assets::TextureResource> source = core::MakeRef<assets::TextureResource>(core::DefaultAllocator());
            source->width = width;
            source->height = height;
            source->format = format;
            catalog.WriteObject(id, *source);
        }

        // The order of these members matters because they are destroyed in reverse: the resolver
        // goes first, then the catalog with its manager, and last the factory that manager was
        // given a pointer to.
        TextureFactory textures;
        GuiCatalog catalog;
        GuiResourceResolver resolver{core::DefaultAllocator()};
    };

    // Writes the text with one object and reads it into a second one through the same stream, so
    // the result can only have come through the stored bytes.
    template <class Source = GuiDocumentSource>
    std::string RoundTrip(const std::string& text, bool binary)
    {
        Source written;
        written.m_text = core::WideString(core::StringView(text.data(), text.size()));
        core::MemoryStream stream;
        if (binary)
        {
            core::BinarySerializer writer(&stream, core::SerializeMode::Write);
            written.Serialize(writer);
        }
        else
        {
            core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
            written.Serialize(*handle->serializer);
            // The text form is completed here, after Serialize and before the stream is rewound;
            // the binary branch has no such step.
            handle->Finish(stream);
        }
        // Writing leaves the position behind the last byte, so without the rewind the reader would
        // start at the end of the data.
        stream.Seek(0, core::SeekOrigin::Begin);
        Source read;
        // A Serialize that skipped the member would return this value and fail the comparison,
        // where a default value might hide the loss.
        read.m_text = core::WideString("stale");
        if (binary)
        {
            core::BinarySerializer reader(&stream, core::SerializeMode::Read);
            read.Serialize(reader);
            EXPECT_TRUE(reader.Ok());
        }
        else
        {
            core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Read);
            read.Serialize(*handle->serializer);
            EXPECT_TRUE(handle->serializer->Ok());
        }
        return Text(read.m_text);
    }
} // namespace

TEST(GuiAssets, SourceTextsComeBackUnchangedInBothEncodings)
{
    // Several tests call this for themselves so that each can run alone, so repeated calls in one
    // process must do no harm.
    RegisterGuiAssetTypes();
    // The samples hold what an encoding is likely to damage: a \r\n beside a plain \n, which XML
    // parsers fold together unless it is escaped, characters of several UTF-8 bytes, and the & and
    // < that XML reserves.
    const std::string texts[] = {"", "<Panel>\n  <Label text=\"a\"/>\r\n</Panel>\n", "Grüße, 日本語 — ✓", "a & b < c"};
    for (const std::string& text : texts)
    {
        for (bool binary : {false, true})
            EXPECT_EQ(RoundTrip(text, binary), text) << (binary ? "binary" : "text");
    }
}

// The text form a source type writes into an asset file.
template <class Source>
std::string StoredText(const std::string& text)
{
    Source written;
    written.m_text = core::WideString(core::StringView(text.data(), text.size()));
    core::MemoryStream stream;
    core::UniquePtr<core::SerializerHandle> handle = xml::XmlSerializerFactory(stream, core::SerializeMode::Write);
    written.Serialize(*handle->serializer);
    handle->Finish(stream);
    // The span points into the local stream, so the text is copied out by length before the stream
    // goes.
    const core::Span<const u8> bytes = stream.Data();
    return std::string(reinterpret_cast<const char*>(bytes.Data()), bytes.Size());
}

TEST(GuiAssets, StoredFilesKeepTheTextUnderMarkupAndCss)
{
    // Asset files already written name the text by these keys: a renamed key would read back
    // empty from every stored document or sheet.
    RegisterGuiAssetTypes();
    // Neither sample text contains "markup" or "css", so a hit must come from what the serializer
    // wrote around the text. The opposite check makes sure the two types do not share a key.
    const std::string document = StoredText<GuiDocumentSource>("<Panel/>");
    EXPECT_NE(document.find("markup"), std::string::npos) << document;
    EXPECT_EQ(document.find("css"), std::string::npos) << document;
    const std::string sheet = StoredText<GuiStyleSheetSource>("a { b: c }");
    EXPECT_NE(sheet.find("css"), std::string::npos) << sheet;
    EXPECT_EQ(sheet.find("markup"), std::string::npos) << sheet;
    for (bool binary : {false, true})
        EXPECT_EQ(RoundTrip<GuiStyleSheetSource>("a { b: c }\n.d { e: \"f\" }", binary), "a { b: c }\n.d { e: \"f\" }")
            << (binary ? "binary" : "text");
}

TEST(GuiAssets, TypesAndTheirBases)
{
    RegisterGuiAssetTypes();
    const struct
    {
        const core::TypeInfo* type;
        const core::TypeInfo* base;
        const char* name;
    } rows[] = {
        {core::TypeInfoOf<GuiDocumentSource>(), core::TypeInfoOf<core::ISerializable>(), "GuiDocumentSource"},
        {core::TypeInfoOf<GuiStyleSheetSource>(), core::TypeInfoOf<core::ISerializable>(), "GuiStyleSheetSource"},
        {core::TypeInfoOf<GuiDocument>(), core::TypeInfoOf<core::Object>(), "GuiDocument"},
        {core::TypeInfoOf<GuiStyleSheet>(), core::TypeInfoOf<core::Object>(), "GuiStyleSheet"},
    };
    // Types are compared by address, which works because each type is described by one TypeInfo
    // object.
    for (const auto& row : rows)
    {
        EXPECT_STREQ(row.type->name, row.name);
        EXPECT_STREQ(row.type->nameSpace, "rtti::gui");
        EXPECT_EQ(row.type->base, row.base);
    }
    // An instance must report its own class; a GetType merely inherited from the base would give
    // the base's info and fail here.
    EXPECT_EQ(GuiDocument().GetType(), core::TypeInfoOf<GuiDocument>());
    EXPECT_EQ(GuiStyleSheetSource().GetType(), core::TypeInfoOf<GuiStyleSheetSource>());
}

TEST_F(GuiResources, FactoriesMakeTheirKindOnlyFromTheirSourceType)
{
    const core::Guid document(1, 1);
    catalog.Write<GuiDocumentSource>(document, "<Panel/>");
    core::Ref<resource::ResourceHandle> asDocument = catalog.resources->Load(*core::TypeInfoOf<GuiDocument>(), document);
    ASSERT_NE(asDocument->Instance(), nullptr);
    EXPECT_EQ(Text(core::Cast<GuiDocument>(static_cast<core::Object*>(asDocument->Instance()))->m_text), "<Panel/>");
    const core::Guid sheet(2, 2);
    // The id is valid and its document is stored, so only the source type can make the load fail.
    // The failure shows as a handle without an instance, not as a missing handle.
    catalog.Write<GuiDocumentSource>(sheet, "not css");
    core::Ref<resource::ResourceHandle> asSheet = catalog.resources->Load(*core::TypeInfoOf<GuiStyleSheet>(), sheet);
    EXPECT_EQ(asSheet->Instance(), nullptr) << "a sheet from a stored document";
}

TEST(GuiAssets, AssetReferences)
{
    const core::Guid id(0x0123456789abcdefull, 0xfedcba9876543210ull);
    const std::string bare = Bare(id);
    std::string upper = bare;
    // Only a to f are shifted, by the ASCII distance of 32 ('a' is 97, 'A' is 65); digits and
    // dashes stay as they are.
    for (char& c : upper)
        c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 32 : c);
    // Letter case does not matter, and braces count only as one matching pair. A character too few
    // or too many, or a leading space, fails the parse; nothing is trimmed.
    const struct
    {
        std::string text;
        bool parses;
    } rows[] = {
        {bare, true},
        {"{" + bare + "}", true},
        {upper, true},
        {"{" + bare, false},
        {bare + "}", false},
        {"(" + bare + ")", false},
        {"{{" + bare + "}}", false},
        {bare.substr(1), false},
        {bare + "0", false},
        {"", false},
        {"00000000-0000-0000-0000-000000000000", false},
        {"{00000000-0000-0000-0000-000000000000}", false},
        {" " + bare, false},
    };
    for (const auto& row : rows)
    {
        // Starts from an id no row contains, so the check below also shows that a failed parse
        // leaves the output untouched.
        core::Guid out(7, 7);
        EXPECT_EQ(ParseAssetReference(View(row.text), out), row.parses) << row.text;
        EXPECT_EQ(out, row.parses ? id : core::Guid(7, 7)) << row.text;
    }
}

TEST_F(GuiResources, SheetTextsResolveThroughOneEntryPerAsset)
{
    const core::Guid sheet(3, 3);
    const core::Guid document(4, 4);
    catalog.Write<GuiStyleSheetSource>(sheet, "label { opacity: 0.5; }");
    catalog.Write<GuiDocumentSource>(document, "<Panel/>");
    core::WideString out;
    ASSERT_TRUE(resolver.ResolveText(View(Braced(sheet)), out));
    EXPECT_EQ(Text(out), "label { opacity: 0.5; }");
    ASSERT_TRUE(resolver.ResolveText(View(Bare(sheet)), out));
    EXPECT_EQ(resolver.SheetEntryCount(), 1u) << "braced and bare name one entry";
    // Documents resolve through the same call as sheets and are counted among the same entries,
    // which takes the count from 1 to 2.
    ASSERT_TRUE(resolver.ResolveText(View(Bare(document)), out));
    EXPECT_EQ(Text(out), "<Panel/>") << "a document's markup";
    EXPECT_EQ(resolver.SheetEntryCount(), 2u);

    // Wrong kinds, unknown ids and malformed references leave the output alone.
    const core::Guid picture(5, 5);
    catalog.Write<vg::VectorImageSource>(picture, kSvg);
    // A known value, so that a write by one of the three failing calls would show. The first id
    // exists but is a picture, the second was never written, and the third is not an id at all.
    out = core::WideString("kept");
    EXPECT_FALSE(resolver.ResolveText(View(Bare(picture)), out));
    EXPECT_FALSE(resolver.ResolveText(View(Bare(core::Guid(9, 9))), out));
    EXPECT_FALSE(resolver.ResolveText("{not a guid}", out));
    EXPECT_EQ(Text(out), "kept");
    EXPECT_EQ(resolver.SheetEntryCount(), 2u) << "failures leave no entry";

    // The sheet is stored and the fixture's resolver has read it, yet this one fails: it has been
    // given no manager.
    GuiResourceResolver unbound(core::DefaultAllocator());
    EXPECT_FALSE(unbound.ResolveText(View(Bare(sheet)), out)) << "no resource manager";
}

TEST_F(GuiResources, ARefreshReportsAReloadedSheetOnceItWasReadAgain)
{
    const core::Guid sheet(3, 3);
    catalog.Write<GuiStyleSheetSource>(sheet, "a {}");
    core::WideString out;
    ASSERT_TRUE(resolver.ResolveText(View(Braced(sheet)), out));
    EXPECT_FALSE(resolver.Refresh());
    catalog.Write<GuiStyleSheetSource>(sheet, "b {}");
    EXPECT_TRUE(resolver.Refresh());
    // Refresh does not mark the change as seen. It goes on returning true until ResolveText reads
    // the new text, so a caller must resolve again after a true result.
    EXPECT_TRUE(resolver.Refresh()) << "entries change only when read";
    ASSERT_TRUE(resolver.ResolveText(View(Braced(sheet)), out));
    EXPECT_EQ(Text(out), "b {}");
    EXPECT_FALSE(resolver.Refresh());
}

TEST_F(GuiResources, MarkupIsFoundByItsGuidText)
{
    const core::Guid document(4, 4);
    catalog.Write<GuiDocumentSource>(document, "<Screen/>");
    const core::Guid sheet(3, 3);
    catalog.Write<GuiStyleSheetSource>(sheet, "a {}");
    core::WideString out("kept");
    EXPECT_FALSE(resolver.FindMarkup("00000000-0000-0000-0000-000000000000", out)) << "nil";
    // FindMarkup is stricter than ResolveText, which accepts sheets as well as documents.
    EXPECT_FALSE(resolver.FindMarkup(View(Bare(sheet)), out)) << "a sheet is no document";
    EXPECT_EQ(Text(out), "kept");
    ASSERT_TRUE(resolver.FindMarkup(View(Braced(document)), out));
    EXPECT_EQ(Text(out), "<Screen/>");
}

TEST_F(GuiResources, VectorImagesParseOncePerInstanceAndRetireTheirOldPicture)
{
    // Made before the first parse, so the count at the end covers the whole test.
    LogLines log;
    const core::Guid id(6, 6);
    catalog.Write<vg::VectorImageSource>(id, kSvg);
    vg::VectorPicture* first = resolver.ResolvePicture(View(Braced(id)));
    ASSERT_NE(first, nullptr);
    // The same pointer shows that the bare form found the picture already parsed for the braced
    // one.
    EXPECT_EQ(resolver.ResolvePicture(View(Bare(id))), first);
    EXPECT_EQ(resolver.VectorEntryCount(), 1u);
    EXPECT_EQ(resolver.ResolveImage(View(Bare(id))), nullptr) << "a vector image is no raster image";
    EXPECT_EQ(resolver.TextureEntryCount(), 0u);

    catalog.Write<vg::VectorImageSource>(id, "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 4 4\"/>");
    resolver.Refresh();
    vg::VectorPicture* second = resolver.ResolvePicture(View(Bare(id)));
    ASSERT_NE(second, nullptr);
    // The replaced picture is counted as retired once the new instance has been resolved.
    EXPECT_EQ(resolver.RetiredPictureCount(), 1u);

    catalog.Write<vg::VectorImageSource>(id, "<not svg");
    resolver.Refresh();
    // Broken text gives no picture, not the previous one; that one is retired as well, which makes
    // the count 2.
    EXPECT_EQ(resolver.ResolvePicture(View(Bare(id))), nullptr);
    resolver.Refresh();
    EXPECT_EQ(resolver.RetiredPictureCount(), 2u);
    // The broken instance went through a resolve and a further refresh but was logged once: a
    // failed parse is remembered, not retried.
    EXPECT_EQ(log.Count("[Warning] GUI: vector image " + Bare(id) + " does not parse"), 1u) << "parsed once";
}

TEST_F(GuiResources, TextureImagesBindOnceUploadedAndKeepTheirImageWhileTheSizeHolds)
{
    // Keeps the image's address for identity checks and reduces the view to whether there was one.
    struct Bound
    {
        const assets::ImageBuffer* image;
        bool view;
    };
    std::vector<Bound> calls;
    resolver.SetImageCallback([&calls](const assets::ImageBuffer* image, rhi::TextureView* view) {
        calls.push_back({image, view != nullptr});
    });
    const core::Guid id(7, 7);
    WriteTexture(id, 64, 32, 0);
    EXPECT_EQ(resolver.ResolveImage(View(Bare(id))), nullptr) << "not uploaded yet";
    // The entry exists although no image came back, so a later Refresh can pick up the finished
    // upload.
    EXPECT_EQ(resolver.TextureEntryCount(), 1u);
    EXPECT_FALSE(resolver.TakeImagesChanged());

    WriteTexture(id, 64, 32, 18);
    // The result of Refresh does not report textures. Their arrival is told by TakeImagesChanged,
    // which clears its flag when read: true first, then false.
    EXPECT_FALSE(resolver.Refresh());
    EXPECT_TRUE(resolver.TakeImagesChanged()) << "the first texture of an entry";
    EXPECT_FALSE(resolver.TakeImagesChanged());
    const assets::ImageBuffer* image = resolver.ResolveImage(View(Braced(id)));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width(), 64);
    EXPECT_EQ(image->Height(), 32);
    EXPECT_EQ(image->Format(), assets::ImageFormat::RGBA8);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].view);

    // Another texture of the same size rebinds the same image; another size retires it.
    WriteTexture(id, 64, 32, 19);
    resolver.Refresh();
    EXPECT_EQ(resolver.ResolveImage(View(Bare(id))), image);
    EXPECT_FALSE(resolver.TakeImagesChanged()) << "only a first texture counts";
    EXPECT_EQ(resolver.RetiredImageCount(), 0u);
    WriteTexture(id, 128, 32, 19);
    resolver.Refresh();
    const assets::ImageBuffer* wider = resolver.ResolveImage(View(Bare(id)));
    ASSERT_NE(wider, nullptr);
    EXPECT_EQ(wider->Width(), 128);
    EXPECT_EQ(resolver.RetiredImageCount(), 1u);
    // The expected calls are the first bind, the rebind for format 19, the unbind of the 64 x 32
    // image and the bind of the 128 x 32 one. The last but one is therefore the unbind, and the
    // size check keeps the index below from wrapping.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(calls[calls.size() - 2].image, image);
    EXPECT_FALSE(calls[calls.size() - 2].view) << "the old image is unbound first";
    // Only the height differs this time, so a comparison of widths alone would wrongly keep the
    // image.
    WriteTexture(id, 128, 64, 19);
    resolver.Refresh();
    const assets::ImageBuffer* taller = resolver.ResolveImage(View(Bare(id)));
    ASSERT_NE(taller, nullptr);
    EXPECT_EQ(taller->Height(), 64) << "a new height is a new image too";
    EXPECT_EQ(resolver.RetiredImageCount(), 2u);

    // Documents and sheets are not raster images.
    const core::Guid document(4, 4);
    catalog.Write<GuiDocumentSource>(document, "<Panel/>");
    EXPECT_EQ(resolver.ResolveImage(View(Bare(document))), nullptr);
    EXPECT_EQ(resolver.TextureEntryCount(), 1u);

    // A new manager retires what is bound and forgets every entry.
    GuiCatalog other;
    resolver.SetResourceManager(other.resources.get());
    EXPECT_EQ(resolver.TextureEntryCount(), 0u);
    // The three are the 64 x 32, 128 x 32 and 128 x 64 images. The last was still bound, so the
    // switch ends with a call that carries no view.
    EXPECT_EQ(resolver.RetiredImageCount(), 3u);
    EXPECT_FALSE(calls.back().view);
    // The other catalog is local to this test while the resolver belongs to the fixture and
    // outlives it, so the resolver must let go of that manager before the scope ends.
    resolver.SetResourceManager(nullptr);
}
