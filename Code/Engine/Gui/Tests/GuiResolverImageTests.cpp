// The resolver's image side: texture entries and the images standing for them, vector-image
// entries and their pictures, the image callback, and retirement of replaced images.

#include "GameGui/GuiResourceResolver.h"

#include "Assets/ImageBuffer.h"
#include "Assets/Texture.h"
#include "Core/Log.h"
#include "Resource/ResourceManager.h"
#include "VectorGraphics/VectorImage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
    using gamegui::GuiResourceResolver;

    // Copies by length, so the view needs no terminator and the string may outlive what it was
    // made from.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }

    // Stand-ins for device views: only their addresses travel.
    alignas(8) u8 g_views[4][8];
    // Gives a distinct address for each index from 0 to 3, so a test can tell which view was
    // bound. The pointer must only be compared, never dereferenced.
    rhi::TextureView* View(int index) { return reinterpret_cast<rhi::TextureView*>(&g_views[index]); }

    // A null view stands for a texture whose size is known but which is not uploaded yet; the
    // resolver must not bind it.
    core::Ref<assets::Texture> MakeTexture(u32 width, u32 height, rhi::TextureView* view)
    {
        core::Ref<assets::Texture> texture = core::MakeRef<assets::Texture>(core::DefaultAllocator());
        texture->Init(nullptr, nullptr, view, nullptr, width, height, 18, 0);
        return texture;
    }

    // Stores the text without parsing it. Parsing is left to the resolver's refresh, so a test can
    // publish text that is no picture at all.
    core::Ref<vg::VectorImage> MakeVectorImage(const char* svg)
    {
        core::Ref<vg::VectorImage> image = core::MakeRef<vg::VectorImage>(core::DefaultAllocator());
        image->svg = core::StringView(svg);
        return image;
    }

    // Puts a new instance into the handle, replacing the previous one. The handle gets a reference
    // of its own, because callers often pass a temporary that is gone once the call returns.
    template <class T>
    void Publish(resource::ResourceHandle& handle, const core::Ref<T>& instance)
    {
        core::Ref<core::RefCounted> held(instance.Get());
        handle.SetInstance(std::move(held));
    }

    struct Binding
    {
        const assets::ImageBuffer* image;
        rhi::TextureView* view;
        // Lets EXPECT_EQ compare whole vectors of bindings. Equality is by address: an equal image
        // at another address is a different binding.
        bool operator==(const Binding& other) const { return image == other.image && view == other.view; }
    };

    // Collects warnings for as long as it lives. The destructor takes the sink out again, so the
    // logger is not left pointing at a dead local.
    class Warnings final : public core::LogSink
    {
    public:
        Warnings() { core::Logger::Get().AddSink(this); }
        ~Warnings() override { core::Logger::Get().RemoveSink(this); }
        void Write(core::LogLevel level, core::StringView category, core::StringView message) override
        {
            // Only the exact Warning level is kept; errors and plain messages do not show up in
            // lines.
            if (level == core::LogLevel::Warning)
                lines.push_back(Str(category) + ": " + Str(message));
        }
        std::vector<std::string> lines;
    };

    // Small markup that parses. Tests publish it repeatedly, so that new instances with identical
    // text can be told from changed text.
    constexpr const char* kSquare = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"><rect width=\"8\" height=\"8\"/></svg>";

    class ResolverImageTest : public ::testing::Test
    {
    protected:
        // Records each callback in call order. A null view in the record means the image was
        // unbound, so the vectors compared in the tests show both what was bound and in which
        // sequence.
        void SetUp() override
        {
            resolver.SetImageCallback([this](const assets::ImageBuffer* image, rhi::TextureView* view) {
                bindings.push_back({image, view});
            });
        }

        GuiResourceResolver resolver{core::DefaultAllocator()};
        std::vector<Binding> bindings;
    };

    TEST(AssetReferenceTest, BracedAndBareGuidsOnly)
    {
        struct Case
        {
            const char* text;
            bool ok;
        };
        // Braces come as one matching pair or not at all, and hex digits may be in either case.
        // The nil id is refused although it is well formed. The remaining rows are one digit
        // short, a path and empty text.
        const Case cases[] = {
            {"01234567-89ab-cdef-0123-456789abcdef", true},
            {"{01234567-89ab-cdef-0123-456789abcdef}", true},
            {"{01234567-89AB-CDEF-0123-456789ABCDEF}", true},
            {"00000000-0000-0000-0000-000000000000", false},
            {"{00000000-0000-0000-0000-000000000000}", false},
            {"{01234567-89ab-cdef-0123-456789abcdef", false},
            {"01234567-89ab-cdef-0123-456789abcdef}", false},
            {"{{01234567-89ab-cdef-0123-456789abcdef}}", false},
            {"01234567-89ab-cdef-0123-456789abcde", false},
            {"Images/logo.png", false},
            {"", false},
        };
        for (const Case& c : cases)
        {
            core::Guid id;
            EXPECT_EQ(gamegui::ParseAssetReference(c.text, id), c.ok) << c.text;
            if (c.ok)
            {
                // The id is checked only after a success, so nothing here relies on what a failed
                // parse leaves in it. The first 16 hex digits are the constructor's first argument
                // and the last 16 its second.
                EXPECT_EQ(id, core::Guid(0x0123456789abcdefull, 0x0123456789abcdefull)) << c.text;
            }
        }
    }

    // A texture binds once it has a view; the same size keeps the image object and only
    // rebinds, another size makes a new image and retires the old one.
    TEST_F(ResolverImageTest, TextureEntriesBindOnceUploadedAndKeepTheirImageAtTheSameSize)
    {
        core::Ref<resource::ResourceHandle> handle = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
        GuiResourceResolver::TextureImageEntry* entry = resolver.AddTextureEntry(core::Guid(1, 1), handle);
        ASSERT_NE(entry, nullptr);
        // RefreshTexture returns true only when an entry goes from having no texture to having
        // one. A missing instance, a missing view, an unchanged texture and a plain rebind all
        // return false.
        EXPECT_FALSE(resolver.RefreshTexture(*entry)) << "no instance";
        Publish(*handle, MakeTexture(64, 32, nullptr));
        EXPECT_FALSE(resolver.RefreshTexture(*entry)) << "not uploaded";
        EXPECT_EQ(entry->textureId, 0u);
        EXPECT_TRUE(bindings.empty());

        core::Ref<assets::Texture> first = MakeTexture(64, 32, View(0));
        Publish(*handle, first);
        resolver.Refresh();
        // Reading the flag clears it, so a change is reported to one caller once.
        EXPECT_TRUE(resolver.TakeImagesChanged());
        EXPECT_FALSE(resolver.TakeImagesChanged()) << "read once";
        ASSERT_NE(entry->image.Get(), nullptr);
        const assets::ImageBuffer* image = entry->image.Get();
        EXPECT_EQ(image->Width(), 64);
        EXPECT_EQ(image->Height(), 32);
        EXPECT_EQ(image->Format(), assets::ImageFormat::RGBA8);
        // The image carries size and format but no pixels. It only stands for the texture, and the
        // view given to the callback supplies the contents.
        EXPECT_TRUE(image->Pixels().IsEmpty());
        EXPECT_EQ(entry->textureId, first->Id());
        EXPECT_EQ(bindings, (std::vector<Binding>{{image, View(0)}}));
        EXPECT_FALSE(resolver.RefreshTexture(*entry)) << "unchanged";

        // A new upload of the same size: same image, bound to the new view.
        bindings.clear();
        Publish(*handle, MakeTexture(64, 32, View(1)));
        EXPECT_FALSE(resolver.RefreshTexture(*entry)) << "it had a texture already";
        // Keeping the object means that anything holding this image pointer sees the new upload
        // without being resolved again.
        EXPECT_EQ(entry->image.Get(), image);
        EXPECT_EQ(bindings, (std::vector<Binding>{{image, View(1)}}));
        EXPECT_EQ(resolver.RetiredImageCount(), 0u);

        // Another size: the old image is unbound and retired.
        bindings.clear();
        Publish(*handle, MakeTexture(128, 32, View(2)));
        resolver.RefreshTexture(*entry);
        ASSERT_NE(entry->image.Get(), image);
        EXPECT_EQ(entry->image->Width(), 128);
        // The order matters: the old image is unbound first, then the new one is bound. The old
        // image is retired rather than freed.
        EXPECT_EQ(bindings, (std::vector<Binding>{{image, nullptr}, {entry->image.Get(), View(2)}}));
        EXPECT_EQ(resolver.RetiredImageCount(), 1u);

        // The texture goes: unbound, and it counts as new when it comes back.
        bindings.clear();
        handle->ReleaseInstance();
        EXPECT_FALSE(resolver.RefreshTexture(*entry));
        EXPECT_EQ(bindings, (std::vector<Binding>{{entry->image.Get(), nullptr}}));
        Publish(*handle, MakeTexture(128, 32, View(3)));
        // The size is the same as before the release, yet the result is true, because the entry
        // had no texture in between.
        EXPECT_TRUE(resolver.RefreshTexture(*entry));
    }

    TEST_F(ResolverImageTest, VectorImagesParseOncePerInstanceAndRetireTheirPictures)
    {
        Warnings warnings;
        core::Ref<resource::ResourceHandle> handle = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
        const core::Guid id(0x0123456789abcdefull, 0x0123456789abcdefull);
        GuiResourceResolver::VectorImageEntry* entry = resolver.AddVectorEntry(id, handle);
        // The handle has no instance yet. That leaves the picture empty and logs nothing, as the
        // full list of warnings at the end confirms.
        resolver.RefreshVectorImage(*entry);
        EXPECT_EQ(entry->picture.Get(), nullptr);

        Publish(*handle, MakeVectorImage(kSquare));
        resolver.Refresh();
        ASSERT_NE(entry->picture.Get(), nullptr);
        vg::VectorPicture* picture = entry->picture.Get();
        resolver.Refresh();
        EXPECT_EQ(entry->picture.Get(), picture) << "the same instance is not parsed again";

        // The text is identical but the instance is new, and it is the instance that decides, so
        // it is parsed again.
        Publish(*handle, MakeVectorImage(kSquare));
        resolver.Refresh();
        ASSERT_NE(entry->picture.Get(), nullptr);
        // The old picture is retired and still allocated, so the new one cannot have landed on the
        // same address.
        EXPECT_NE(entry->picture.Get(), picture);
        EXPECT_EQ(resolver.RetiredPictureCount(), 1u);

        // A failed parse does not keep the last good picture: that one is retired too, which makes
        // the second. The two refreshes check that the failure is remembered and warned about
        // once, not in every frame.
        Publish(*handle, MakeVectorImage("<html>no picture here</html>"));
        resolver.Refresh();
        resolver.Refresh();
        EXPECT_EQ(entry->picture.Get(), nullptr);
        EXPECT_EQ(resolver.RetiredPictureCount(), 2u);
        EXPECT_EQ(warnings.lines,
                  (std::vector<std::string>{"GUI: vector image 01234567-89ab-cdef-0123-456789abcdef does not parse"}));
    }

    // Replaced images and pictures are freed once their frames passed, not kept for the run.
    TEST_F(ResolverImageTest, RetiredImagesAndPicturesAreFreedAfterTheirFrames)
    {
        core::Ref<resource::ResourceHandle> texture = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
        core::Ref<resource::ResourceHandle> vector = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
        GuiResourceResolver::TextureImageEntry* image = resolver.AddTextureEntry(core::Guid(1, 2), texture);
        GuiResourceResolver::VectorImageEntry* picture = resolver.AddVectorEntry(core::Guid(1, 3), vector);
        // Tells the resolver that the frame is 10 before anything is replaced, so the retirements
        // below are dated from there.
        resolver.ReleaseRetired(10, 2);
        // Four rounds retire three of each, since the first replaces nothing. The texture's size
        // has to change every time, because an equal size would keep its image; a vector image
        // only needs a new instance.
        for (u32 size = 1; size <= 4; ++size)
        {
            Publish(*texture, MakeTexture(size, size, View(0)));
            Publish(*vector, MakeVectorImage(kSquare));
            resolver.RefreshTexture(*image);
            resolver.RefreshVectorImage(*picture);
        }
        EXPECT_EQ(resolver.RetiredImageCount(), 3u);
        EXPECT_EQ(resolver.RetiredPictureCount(), 3u);
        resolver.ReleaseRetired(11, 2);
        EXPECT_EQ(resolver.RetiredImageCount(), 3u) << "frames in flight may still draw them";
        // Frame 11 was just one past frame 10, with two in flight. Frame 13 is three past it, so
        // both lists empty.
        resolver.ReleaseRetired(13, 2);
        EXPECT_EQ(resolver.RetiredImageCount(), 0u);
        EXPECT_EQ(resolver.RetiredPictureCount(), 0u);
        EXPECT_NE(image->image.Get(), nullptr) << "the live image stays";
    }

    // A new callback binds what is bound; a new manager drops every entry, retiring images.
    TEST_F(ResolverImageTest, CallbackAndManagerChanges)
    {
        core::Ref<resource::ResourceHandle> handle = core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator());
        GuiResourceResolver::TextureImageEntry* entry = resolver.AddTextureEntry(core::Guid(2, 1), handle);
        // This second entry never gets a texture, so it must not appear in any of the callbacks
        // below. The first entry's pointer is used after this call, so adding entries must not
        // move those already there.
        resolver.AddTextureEntry(core::Guid(2, 2), core::MakeRef<resource::ResourceHandle>(core::DefaultAllocator()));
        Publish(*handle, MakeTexture(16, 16, View(0)));
        resolver.RefreshTexture(*entry);
        const assets::ImageBuffer* image = entry->image.Get();
        std::vector<Binding> rebound;
        // Setting the callback calls it at once for what is already bound, so a new receiver
        // learns the current state without waiting for a refresh.
        resolver.SetImageCallback([&rebound](const assets::ImageBuffer* i, rhi::TextureView* v) { rebound.push_back({i, v}); });
        EXPECT_EQ(rebound, (std::vector<Binding>{{image, View(0)}})) << "only the bound entry";

        resource::ResourceManager manager(core::DefaultAllocator(), nullptr, nullptr);
        rebound.clear();
        // This drops the entries, so entry must not be used from here on. The checks need only the
        // image address saved earlier.
        resolver.SetResourceManager(&manager);
        EXPECT_EQ(resolver.TextureEntryCount(), 0u);
        EXPECT_EQ(rebound, (std::vector<Binding>{{image, nullptr}}));
        EXPECT_EQ(resolver.RetiredImageCount(), 1u);
        resolver.SetResourceManager(&manager);
        EXPECT_EQ(resolver.RetiredImageCount(), 1u) << "the same manager changes nothing";
        // This is the text of Guid(2, 1), the id of the entry just dropped. Getting null shows
        // that no old entry answers for it.
        EXPECT_EQ(resolver.ResolveImage("{00000000-0000-0002-0000-000000000001}"), nullptr) << "no catalog entry";
        EXPECT_EQ(resolver.ResolvePicture("not a reference"), nullptr);
        // The failed lookups leave no empty entries behind.
        EXPECT_EQ(resolver.TextureEntryCount(), 0u);
    }
} // namespace
