// The markup load's node arena: blocks aligned and apart, requests after the load and large ones
// passed to the parent, and every parent block (chunks and the arena itself) given back once the
// load is closed and the last block came back, in any order; nodes of a load that outlive its
// root, and ones a node makes after the load, stay usable and are freed.

#include "Markup/BuildArena.h"

#include "Gui/GuiReflection.h"
#include "Gui/Markup/MarkupBuilder.h"
#include "Gui/Style/ApplyStyle.h"
#include "Gui/Widgets/Buttons.h"
#include "Gui/Widgets/Ranges.h"
#include "Gui/Widgets/TextWidgets.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace gui;

namespace
{
    // The heap, counting the blocks it has out.
    class CountingAllocator final : public core::Allocator
    {
    public:
        void* Allocate(usize size, usize alignment) override
        {
            void* block = core::DefaultAllocator()->Allocate(size, alignment);
            if (block != nullptr)
                live.insert(block);
            return block;
        }
        void Free(void* pointer) override
        {
            if (pointer == nullptr)
                return;
            EXPECT_EQ(live.erase(pointer), 1u) << "a block this allocator never gave out, or gave back twice";
            core::DefaultAllocator()->Free(pointer);
        }
        std::set<void*> live;
    };

    struct Block
    {
        u8* at;
        usize size;
    };
} // namespace

TEST(BuildArena, BlocksAreAlignedApartAndEveryParentBlockComesBackInAnyOrder)
{
    struct Case
    {
        const char* what;
        bool closeFirst;   // the load ends before any block comes back
        bool reverse;      // blocks come back newest first
        bool late;         // one more block is asked for at the end (after the load when closed first)
    };
    const Case cases[] = {
        {"freed in order, then closed", false, false, false},
        {"closed, then freed in order", true, false, false},
        {"closed, then freed newest first", true, true, false},
        {"a block asked for after the load, freed last", true, false, true},
        {"freed newest first with a last block, closed last", false, true, true},
    };
    // Sizes over several chunks, with the small, empty, odd and large ones a load may ask for.
    std::vector<std::pair<usize, usize>> requests;
    for (usize i = 0; i < 300; ++i)
        requests.push_back({i % 7 == 0 ? 0 : 100 + (i * 37) % 4300, usize(1) << (i % 7)});
    requests.push_back({200 * 1024, 16}); // larger than any chunk's share: the parent's own
    requests.push_back({64, 128});        // aligned beyond a chunk's alignment: the parent's own

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CountingAllocator parent;
        BuildArena* arena = BuildArena::Open(&parent);
        ASSERT_NE(arena, nullptr);
        std::vector<Block> blocks;
        for (usize i = 0; i < requests.size(); ++i)
        {
            const auto [size, alignment] = requests[i];
            u8* at = static_cast<u8*>(arena->Allocate(size, alignment));
            ASSERT_NE(at, nullptr);
            EXPECT_EQ(reinterpret_cast<usize>(at) % alignment, 0u) << "request " << i;
            std::memset(at, static_cast<int>(i & 0xff), size);
            blocks.push_back({at, size});
        }
        EXPECT_EQ(arena->Outstanding(), static_cast<i64>(blocks.size()));
        EXPECT_GT(arena->ChunkBytes(), 300u * 100u);
        // No block overlaps another: each still holds its own pattern.
        for (usize i = 0; i < blocks.size(); ++i)
            for (usize b = 0; b < blocks[i].size; ++b)
                if (blocks[i].at[b] != static_cast<u8>(i & 0xff))
                {
                    ADD_FAILURE() << "block " << i << " was written by another";
                    break;
                }

        if (c.closeFirst)
            arena->Close();
        u8* late = nullptr;
        if (c.late)
        {
            late = static_cast<u8*>(arena->Allocate(48, 8));
            ASSERT_NE(late, nullptr);
            EXPECT_EQ(parent.live.count(late), c.closeFirst ? 1u : 0u) << "after the load a request is the parent's";
        }
        if (c.reverse)
            std::reverse(blocks.begin(), blocks.end());
        for (const Block& block : blocks)
        {
            arena->Free(block.at);
#if defined(__SANITIZE_ADDRESS__)
            // A block given back stays in its chunk, unreadable: a use after the free is caught.
            if (block.size > 0)
            {
                EXPECT_TRUE(__asan_address_is_poisoned(block.at)) << "a freed block of " << block.size << " bytes";
            }
#endif
        }
        if (!c.closeFirst)
        {
            EXPECT_FALSE(parent.live.empty()) << "an open arena stays";
            if (late != nullptr)
                arena->Free(late), late = nullptr;
            arena->Close();
        }
        if (late != nullptr)
        {
            EXPECT_FALSE(parent.live.empty()) << "the late block keeps the arena";
            arena->Free(late);
        }
        EXPECT_TRUE(parent.live.empty()) << parent.live.size() << " parent blocks still out";
    }
}

TEST(BuildArena, NodesOfALoadOutliveItsRootAndNodesMadeAfterItAreFreed)
{
    RegisterGuiElementTypes();
    CountingAllocator parent;
    core::Ref<Label> kept;
    core::Ref<Button> button;
    core::Ref<ProgressBar> bar;
    {
        MarkupBuilder builder(&parent, nullptr, nullptr, LengthContext{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f});
        std::string markup = "<Panel>";
        for (int i = 0; i < 120; ++i)
            markup += "<Label class=\"x y\" width=\"3px\" text=\"l" + std::to_string(i) + "\"/><Button/>";
        markup += "<ProgressBar value=\"0.5\"/></Panel>";
        core::Ref<Node> root = builder.Build(core::StringView(markup.data(), markup.size()));
        ASSERT_TRUE(root);
        ASSERT_EQ(root->GetChildCount(), 241u);
        bar = core::Ref<ProgressBar>(core::Cast<ProgressBar>(static_cast<core::Object*>(root->GetChild(240))));
        ASSERT_TRUE(bar);
        kept = core::Ref<Label>(core::Cast<Label>(static_cast<core::Object*>(root->GetChild(7 * 2))));
        button = core::Ref<Button>(core::Cast<Button>(static_cast<core::Object*>(root->GetChild(9 * 2 + 1))));
        ASSERT_TRUE(kept);
        ASSERT_TRUE(button);
        // A load this large makes its nodes in an arena over the builder's allocator.
        EXPECT_NE(kept->MemoryAllocator(), &parent);
        EXPECT_EQ(button->GetLabel(), nullptr);
        root->RemoveChild(kept.Get());
    }
    // The root and the rest of the load are gone; the two kept nodes still work, and the
    // button makes its text part now, after the load ended.
    ASSERT_FALSE(parent.live.empty());
    EXPECT_EQ(std::string(kept->GetText().Data(), kept->GetText().Size()), "l7");
    kept->SetText("again");
    EXPECT_EQ(std::string(kept->GetText().Data(), kept->GetText().Size()), "again");
    // Its lists began in the load's chunks; they grow, shrink and grow again after it.
    EXPECT_EQ(kept->GetClassCount(), 2u);
    kept->AddClasses("a b c d e f g h i j k l");
    kept->RemoveClass("x");
    kept->AddClass("m");
    EXPECT_EQ(kept->GetClassCount(), 14u);
    EXPECT_TRUE(kept->HasClass("y") && kept->HasClass("m") && !kept->HasClass("x"));
    for (int i = 0; i < 12; ++i)
    {
        const std::string name = "data-" + std::to_string(i);
        kept->SetAttribute(core::StringView(name.data(), name.size()), "v");
        kept->SetInlineDeclaration(i % 2 == 0 ? core::StringView("height") : core::StringView(name.data(), name.size()), "4px");
        kept->AddChild(core::MakeRef<Label>(core::DefaultAllocator()).Get());
    }
    EXPECT_EQ(kept->GetAttributes().Size(), 13u);
    EXPECT_EQ(kept->GetInlineDeclarations().Size(), 8u);
    EXPECT_EQ(kept->GetChildCount(), 12u);
    button->SetText("late");
    ASSERT_NE(button->GetLabel(), nullptr);
    EXPECT_EQ(std::string(button->GetText().Data(), button->GetText().Size()), "late");
    // The bar's reflected-property records began there too, and grow after it.
    EXPECT_FLOAT_EQ(bar->GetValue(), 0.5f);
    EXPECT_EQ(bar->GetStyledProperties().Size(), 1u);
    StyleDeclarationList more;
    more.SetDeclarationText("value", "0.25", false);
    more.SetDeclarationText("indeterminate", "true", false);
    ApplyDeclarations(*bar, more, nullptr, nullptr, LengthContext{16.0f, 16.0f, 0.0f, 0.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(bar->GetValue(), 0.25f);
    EXPECT_TRUE(bar->IsIndeterminate());
    EXPECT_EQ(bar->GetStyledProperties().Size(), 2u);
    bar.Reset();
    kept.Reset();
    EXPECT_FALSE(parent.live.empty()) << "the button and its text part keep the load's memory";
    button.Reset();
    EXPECT_TRUE(parent.live.empty()) << parent.live.size() << " parent blocks still out";
}
