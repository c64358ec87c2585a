// Recorded spans: a replay into the state a span began in appends what drawing it again would;
// any other state, or a text service whose atlases changed, refuses the replay.

#include "VectorGraphics/VGContext.h"

#include "FakeFont.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
    using namespace vg;

    std::string Records(const VGContext& c)
    {
        std::ostringstream out;
        for (const VGVertex& v : c.vertices)
            out << v.position.x << "," << v.position.y << "," << v.uv.x << "," << v.uv.y << "," << v.color.r << ","
                << v.color.a << "," << v.effect[0] << ";";
        out << "\n";
        for (u32 i : c.indices)
            out << i << " ";
        out << "\n";
        // The box stream whole: the context's own records and those read from recordings.
        std::vector<VGBoxVertex> boxes(c.BoxCount());
        c.CopyBoxes(0, c.BoxCount(), boxes.data());
        for (const VGBoxVertex& b : boxes)
            out << b.position.x << "," << b.position.y << "," << b.fillColor.r << "," << b.fillColor.a << ";";
        out << "\n";
        for (const VGBatch& b : c.batches)
            out << b.first << "+" << b.count << " t" << b.textureSlot << " c" << b.clipMode << " s" << b.shaderKind
                << " l" << b.layer << "\n";
        out << "images " << c.images.Size() << " flushed " << c.flushedIndexCount << " slot " << c.textureSlot
            << " kind " << c.shaderKind;
        return out.str();
    }

    const f32 kRadii[4] = {3, 3, 3, 3};
    const f32 kWidths[4] = {1, 1, 1, 1};
    const Color kBorders[4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};

    void Box(VGContext& c, f32 x) { c.DrawBox({x, 10, 40, 20}, kRadii, {0.2f, 0.4f, 0.6f, 1.0f}, kWidths, kBorders); }

    struct Case
    {
        const char* what;
        std::function<void(VGContext&)> before, span, after;
    };

    // Spans drawn between what comes before and after them, in the states a GUI frame has (the
    // lambdas hold copies: they outlive this call).
    std::vector<Case> ReplayCases(vgtest::FakeTextService& service)
    {
        const TextFont* font = service.DefaultFont(12.0f);
        auto text = [font](VGContext& c) { c.DrawText("Hello", font, {20, 30}, {1, 1, 1, 1}); };
        auto rect = [](VGContext& c) { c.FillRect({5, 5, 30, 30}, {1, 0, 0, 1}); };
        return {
            {"a span with pending indices before it", rect, [=](VGContext& c) { rect(c); text(c); }, rect},
            {"boxes growing the box batch before", [](VGContext& c) { Box(c, 0); },
             [](VGContext& c) {
                 Box(c, 50);
                 Box(c, 100);
             },
             [](VGContext& c) { Box(c, 150); }},
            {"text after text in one batch", text, text, text},
            {"boxes, text and fills mixed", [=](VGContext& c) { text(c); },
             [=](VGContext& c) {
                 Box(c, 10);
                 text(c);
                 rect(c);
             },
             [=](VGContext& c) { Box(c, 60); }},
            {"an empty span", rect, [](VGContext&) {}, rect},
            {"a clip inside the span",
             rect,
             [=](VGContext& c) {
                 c.PushClip({0, 0, 50, 50});
                 text(c);
                 c.PopClip();
             },
             text},
            {"a clip path opened and closed inside the span",
             rect,
             [](VGContext& c) {
                 VGPath path;
                 AddRoundedRect(path, {0, 0, 20, 20}, kRadii);
                 c.PushClipPath(path.Finish());
                 c.FillRect({0, 0, 30, 30}, {1, 1, 1, 1});
                 c.PopClipPath();
             },
             rect},
        };
    }
} // namespace

TEST(VGRecording, AReplayAppendsWhatDrawingAgainWould)
{
    vgtest::FakeTextService service(true);
    const std::vector<Case> cases = ReplayCases(service);
    for (const Case& k : cases)
        for (int mode = 0; mode < 4; ++mode)
        {
            // With and without the box shader; replayed box records copied or read by reference.
            const bool boxShader = (mode & 1) == 0;
            VGContext context(&service);
            context.SetBoxShader(boxShader);
            context.SetReplayByReference((mode & 2) != 0);
            auto frame = [&](bool replay, VGRecording& recording) {
                context.BeginFrame();
                k.before(context);
                bool replayed = false;
                if (replay)
                    replayed = context.ReplaySpan(recording);
                if (!replayed)
                {
                    const VGSpanStart start = context.BeginSpan();
                    k.span(context);
                    context.EndSpan(start, recording);
                }
                k.after(context);
                context.FlushBatch();
                return replayed;
            };
            VGRecording recording;
            EXPECT_FALSE(frame(false, recording));
            const std::string drawn = Records(context);
            ASSERT_TRUE(recording.valid) << k.what;
            EXPECT_TRUE(frame(true, recording)) << k.what;
            EXPECT_EQ(Records(context), drawn) << k.what << " (mode " << mode << ")";
        }
}

TEST(VGRecording, AReplayIntoAnotherStateIsRefused)
{
    vgtest::FakeTextService service(true);
    vgtest::FakeTextService other(true);
    const TextFont* font = service.DefaultFont(12.0f);
    struct Refusal
    {
        const char* what;
        std::function<void(VGContext&)> change;
    };
    const Refusal refusals[] = {
        {"another transform", [](VGContext& c) { c.Translate(1, 0); }},
        {"another clip", [](VGContext& c) { c.PushClip({0, 0, 100, 100}); }},
        {"another group alpha", [](VGContext& c) { c.PushOpacity(0.5f); }},
        {"pending indices where there were none", [](VGContext& c) { c.FillRect({0, 0, 4, 4}, {1, 1, 1, 1}); }},
        {"another batch before", [](VGContext& c) {
             c.FillRect({0, 0, 4, 4}, {1, 1, 1, 1});
             c.FlushBatch();
         }},
        {"the atlases rebuilt", [&](VGContext&) { ++service.generation; }},
        {"another text service", [&](VGContext& c) { c.SetTextService(&other); }},
        {"other settings", [](VGContext& c) { c.SetPixelSnapping(false); }},
    };
    for (const Refusal& r : refusals)
    {
        VGContext context(&service);
        context.SetBoxShader(true);
        context.BeginFrame();
        VGRecording recording;
        const VGSpanStart start = context.BeginSpan();
        Box(context, 0);
        context.DrawText("Hi", font, {5, 20}, {1, 1, 1, 1});
        context.EndSpan(start, recording);
        ASSERT_TRUE(recording.valid) << r.what;
        context.BeginFrame();
        r.change(context);
        const std::string before = Records(context);
        EXPECT_FALSE(context.ReplaySpan(recording)) << r.what;
        EXPECT_EQ(Records(context), before) << r.what << ": a refused replay appends nothing";
        service.generation = 0;
    }
}

TEST(VGRecording, SpansThatCannotBeReplayedAreNotKept)
{
    u8 pixels[16] = {};
    assets::OwnedImageBuffer image(2, 2, assets::ImageFormat::RGBA8, core::Span<const u8>(pixels, 16), 1);
    struct Unkept
    {
        const char* what;
        std::function<void(VGContext&)> span;
    };
    const Unkept unkept[] = {
        {"an image", [&](VGContext& c) { c.DrawImage(&image, {0, 0, 10, 10}); }},
        {"a layer", [](VGContext& c) {
             c.PushLayer(0.5f, 0, 0.0f, 1.0f, 1.0f);
             c.FillRect({0, 0, 4, 4}, {1, 1, 1, 1});
             c.PopLayer();
         }},
        {"an unbalanced save", [](VGContext& c) { c.Save(); }},
    };
    for (const Unkept& u : unkept)
    {
        VGContext context;
        context.SetLayersEnabled(true);
        context.BeginFrame();
        VGRecording recording;
        recording.valid = true;
        const VGSpanStart start = context.BeginSpan();
        u.span(context);
        context.EndSpan(start, recording);
        EXPECT_FALSE(recording.valid) << u.what;
    }
}

TEST(VGRecording, RecordsReadByReferenceOutliveTheirRecording)
{
    // A frame that replayed a span by reference reads the records the span had when replayed,
    // though the recording is made again from other boxes or dropped before the frame is read.
    auto boxes = [](const VGContext& c) {
        std::vector<VGBoxVertex> all(c.BoxCount());
        c.CopyBoxes(0, c.BoxCount(), all.data());
        std::ostringstream out;
        for (const VGBoxVertex& b : all)
            out << b.position.x << "," << b.position.y << "," << b.local.x << "," << b.halfSize.x << ";";
        return out.str();
    };
    auto drawn = [&](std::initializer_list<f32> at) {
        VGContext plain;
        plain.SetBoxShader(true);
        plain.BeginFrame();
        for (f32 x : at)
            Box(plain, x);
        return boxes(plain);
    };
    for (bool drop : {false, true})
    {
        VGContext context;
        context.SetBoxShader(true);
        context.SetReplayByReference(true);
        auto recording = std::make_unique<VGRecording>();
        context.BeginFrame();
        VGSpanStart start = context.BeginSpan();
        Box(context, 0);
        Box(context, 50);
        context.EndSpan(start, *recording);
        ASSERT_TRUE(recording->valid);

        context.BeginFrame();
        ASSERT_TRUE(context.ReplaySpan(*recording));
        EXPECT_EQ(context.boxVertices.Size(), 0u) << "read where it was kept, not copied";
        EXPECT_EQ(context.BoxCount(), 12u);
        if (drop)
        {
            recording.reset();
            EXPECT_EQ(boxes(context), drawn({0, 50})) << "a dropped recording";
            continue;
        }
        // Made again in the same frame (as a node drawn twice would), from another box.
        start = context.BeginSpan();
        Box(context, 200);
        context.EndSpan(start, *recording);
        ASSERT_TRUE(recording->valid);
        EXPECT_EQ(boxes(context), drawn({0, 50, 200})) << "a recording made again";
        // The next frame, drawn the same way to where it began, replays what it was made again from.
        context.BeginFrame();
        Box(context, 0);
        Box(context, 50);
        ASSERT_TRUE(context.ReplaySpan(*recording));
        EXPECT_EQ(context.boxVertices.Size(), 12u);
        EXPECT_EQ(boxes(context), drawn({0, 50, 200}));
    }
}

TEST(VGRecording, ASpanMadeAgainEveryFrameTakesBackTheStoresItsFramesLetGo)
{
    // A span made again every frame while the frames that replayed it (as a renderer does) still
    // hold its records: the stores let go are taken again, so the stores made stop at
    // what the frames in flight hold, at n frames as at 4n.
    auto storesAfter = [](int frames) {
        VGContext context;
        context.SetBoxShader(true);
        context.SetReplayByReference(true);
        VGRecording recording;
        std::vector<core::Ref<VGRecordStore>> inFlight; // two frames' holds, as a renderer keeps them
        for (int frame = 0; frame < frames; ++frame)
        {
            context.BeginFrame();
            VGSpanStart start = context.BeginSpan();
            Box(context, static_cast<f32>(frame % 7) * 10.0f);
            Box(context, 100.0f);
            context.EndSpan(start, recording);
            EXPECT_TRUE(recording.valid);
            // The frames that replayed it hold its records until they are drawn.
            inFlight.push_back(recording.boxes);
            while (inFlight.size() > 2)
                inFlight.erase(inFlight.begin());
        }
        return context.storesMade;
    };
    const u64 n = storesAfter(16);
    EXPECT_LE(n, 4u);
    EXPECT_EQ(storesAfter(64), n);
}
