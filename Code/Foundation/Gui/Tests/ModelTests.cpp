// Colour gradients, cell values, row keys, observers and the text list model with its script type.

#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Models.h"

#include "Core/Reflection/Variant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // Checks the values and models behind list widgets: gradient evaluation, conversion and
    // ordering of cell values, stable row keys, and a text list driven directly, by script
    // reflection and by drops. The helpers in the unnamed namespace turn results into plain
    // strings, so that an expectation can compare a whole list or a whole sequence of
    // notifications at once. Model tests build a list, attach an observer that logs, change the
    // list, then read the rows and the log together. Keys are read before a change and looked up
    // after it, which shows that a row's identity does not depend on its position.
    std::string Str(core::StringView view) { return std::string(view.Data(), view.Size()); }
    std::string Str(const core::WideString& text) { return Str(text.View()); }

    // Colour runs from black to white while alpha runs the other way, from 1 to 0. The colour
    // stops also carry an alpha of 0.25, which must not reach the result: at t = 0.5 the tests
    // expect 0.5, taken from the alpha stops alone.
    gui::ColorGradient Gradient(core::GradientInterpolation interpolation)
    {
        gui::ColorGradient g;
        g.colorStops.PushBack({0.0f, core::Color(0, 0, 0, 0.25f)});
        g.colorStops.PushBack({1.0f, core::Color(1, 1, 1, 0.25f)});
        g.alphaStops.PushBack({0.0f, 1.0f});
        g.alphaStops.PushBack({1.0f, 0.0f});
        g.interpolation = interpolation;
        return g;
    }

    // Records each notification by kind; counts resets separately.
    struct Recorder final : gui::ListModelObserver
    {
        // One letter per kind, then first row and count: two rows inserted at row 1 add "I1,2".
        // Entries have no separator, so the same notification received twice reads "I1,2I1,2". The
        // parent index is not recorded.
        std::string log;
        void OnModelReset() override { log += "R"; }
        void OnRowsInserted(const gui::ModelIndex&, i32 first, i32 count) override
        {
            log += "I" + std::to_string(first) + "," + std::to_string(count);
        }
        void OnRowsRemoved(const gui::ModelIndex&, i32 first, i32 count) override
        {
            log += "D" + std::to_string(first) + "," + std::to_string(count);
        }
        void OnDataChanged(const gui::ModelIndex&, i32 first, i32 count) override
        {
            log += "C" + std::to_string(first) + "," + std::to_string(count);
        }
    };

    // Overrides nothing but the reset, so its count also shows which other notifications the base
    // class passes on as resets.
    struct ResetOnly final : gui::ListModelObserver
    {
        i32 resets = 0;
        void OnModelReset() override { ++resets; }
    };

    // Joins the row texts with commas in row order. A model without rows and a model with one
    // empty row both give an empty string, so tests that care about the difference need the row
    // count.
    std::string Rows(gui::ListItemModel& model)
    {
        std::string out;
        for (usize i = 0; i < model.GetRowCount(); ++i)
            out += (i ? "," : "") + Str(model.GetRowText(i));
        return out;
    }

    // The caller's reference owns the model and the returned pointer is just a shorthand for it,
    // valid while that reference still holds the model. The texts are moved into the model and get
    // their keys there.
    gui::ListItemModel* MakeRows(core::Ref<gui::ListItemModel>& hold, std::initializer_list<const char*> texts)
    {
        core::Array<core::WideString> rows;
        for (const char* t : texts)
            rows.PushBack(core::WideString(t));
        hold = core::MakeRef<gui::ListItemModel>(core::DefaultAllocator(), static_cast<core::Array<core::WideString>&&>(rows));
        return hold.Get();
    }

    // Linear search by exact, case-sensitive name. Returns null when the type has no such method,
    // which the caller must check before invoking.
    const core::MethodInfo* FindMethod(const core::TypeInfo* type, const char* name)
    {
        for (u32 i = 0; i < type->methodCount; ++i)
        {
            if (std::strcmp(type->methods[i].name, name) == 0)
                return &type->methods[i];
        }
        return nullptr;
    }

    // Calls a reflected method of the model's type on it.
    core::ErrorCode Call(gui::ListModel* model, const char* name, std::initializer_list<core::Variant> args,
                         core::Variant* result = nullptr)
    {
        // The type is that of the base class, matching the static type of the pointer wrapped
        // below, so methods are found and invoked through the base even when the object is a
        // derived model.
        const core::TypeInfo* type = core::TypeInfoOf<gui::ListModel>();
        const core::MethodInfo* method = FindMethod(type, name);
        if (method == nullptr)
        {
            // ADD_FAILURE marks the test as failed but does not leave the function, so the return
            // below is needed to avoid using the null method.
            ADD_FAILURE() << "no method " << name;
            return core::ErrorCode::NotFound;
        }
        // Elements of an initializer list are const, so the arguments are copied into an array
        // that can be handed over as a span.
        core::Array<core::Variant> list;
        for (const core::Variant& a : args)
            list.PushBack(a);
        core::Result<core::Variant> out = method->Invoke(core::ObjectRef(model, type), list.AsSpan());
        if (!out.HasValue())
            return out.Error();
        // The result is written on success alone. After an error the caller's variant keeps its
        // earlier value.
        if (result != nullptr)
            *result = out.Value();
        return core::ErrorCode::Ok;
    }
} // namespace

TEST(ColorGradient, BothFormsOnTheBlackToWhiteCases)
{
    struct Case
    {
        core::GradientInterpolation interpolation;
        f32 t;
        f32 channel;
        f32 alpha;
    };
    // At t = 0.5 sRGB mixes the stored values and gives 0.5. Linear light mixes the decoded values
    // and encodes the mean, so linear 0.5 becomes 0.7354. Constant holds the left stop, black with
    // alpha 1, up to and including 0.999, and switches at exactly t = 1. Alpha is mixed without
    // the curve, so it is 0.5 in both blended modes.
    const Case cases[] = {
        {core::GradientInterpolation::Srgb, 0.5f, 0.5f, 0.5f},
        {core::GradientInterpolation::LinearLight, 0.5f, 0.7354f, 0.5f},
        {core::GradientInterpolation::Constant, 0.5f, 0.0f, 1.0f},
        {core::GradientInterpolation::Constant, 0.999f, 0.0f, 1.0f},
        {core::GradientInterpolation::Constant, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        gui::ColorGradient g = Gradient(c.interpolation);
        core::Float4 own = g.Evaluate(c.t);
        core::Float4 free = gui::ColorGradient::Evaluate(g.colorStops.AsSpan(), g.alphaStops.AsSpan(), c.interpolation, c.t);
        EXPECT_NEAR(own.x, c.channel, 0.001f) << static_cast<int>(c.interpolation) << " t " << c.t;
        EXPECT_NEAR(own.z, c.channel, 0.001f);
        EXPECT_NEAR(own.w, c.alpha, 1e-6f) << static_cast<int>(c.interpolation) << " t " << c.t;
        // The member and the static form must agree to the last bit. A byte comparison is stricter
        // than comparing floats, since it also tells 0 from -0.
        EXPECT_EQ(std::memcmp(&own, &free, sizeof(own)), 0);
    }
    // A gradient without stops evaluates to opaque white instead of failing.
    gui::ColorGradient empty;
    core::Float4 white = empty.Evaluate(0.3f);
    EXPECT_EQ(white.x, 1.0f);
    EXPECT_EQ(white.w, 1.0f);
}

// Two stops closer than 0.000001 apart: a t between them takes the right stop whole.
TEST(ColorGradient, StopsCloserThanTheEpsilonTakeTheRightStop)
{
    gui::ColorGradient g;
    g.colorStops.PushBack({0.0f, core::Color(0, 0, 0, 1)});
    g.colorStops.PushBack({0.5f, core::Color(1, 0, 0, 1)});
    g.colorStops.PushBack({0.5000005f, core::Color(0, 0, 1, 1)});
    g.colorStops.PushBack({1.0f, core::Color(1, 1, 1, 1)});
    // Floats just above 0.5 are about 0.00000006 apart, so this t and both neighbouring stops are
    // still distinct values. A normal blend would give a mix of red and blue here; the expected
    // result is pure blue.
    const core::Float4 between = g.Evaluate(0.5000002f);
    EXPECT_EQ(between.x, 0.0f);
    EXPECT_EQ(between.z, 1.0f);
    const core::Float4 at = g.Evaluate(0.5f); // not after the red stop's time: the red stop is left
    EXPECT_NEAR(at.x, 0.0f, 1e-6f);
    EXPECT_NEAR(at.z, 1.0f, 1e-6f);
}

// Linear light between colours that are not the fixed points 0 and 1 of the sRGB curve: grey 0.5
// to white at t = 0.5 gives 0.80188; 0.25 to 0.75 gives 0.57187 (sRGB would give 0.75 and 0.5).
TEST(ColorGradient, LinearLightDecodesAndEncodesTheStops)
{
    struct Case
    {
        f32 left, right, expected;
    };
    // Worked through for 0.25 and 0.75: they decode to about 0.0509 and 0.5225, the mean is
    // 0.2867, and encoding that gives 0.57187. Black and white decode to themselves, so with those
    // stops a missing decode step would go unnoticed.
    for (const Case& c : {Case{0.5f, 1.0f, 0.80188f}, Case{0.25f, 0.75f, 0.57187f}})
    {
        gui::ColorGradient g;
        g.interpolation = core::GradientInterpolation::LinearLight;
        g.colorStops.PushBack({0.0f, core::Color(c.left, c.left, c.left, 1)});
        g.colorStops.PushBack({1.0f, core::Color(c.right, c.right, c.right, 1)});
        const core::Float4 mid = g.Evaluate(0.5f);
        EXPECT_NEAR(mid.x, c.expected, 2e-4f) << c.left;
        EXPECT_NEAR(mid.y, c.expected, 2e-4f) << c.left;
        EXPECT_EQ(mid.w, 1.0f);
    }
}

TEST(ColorGradient, EqualityCopyAndMove)
{
    gui::ColorGradient a = Gradient(core::GradientInterpolation::OkLab);
    gui::ColorGradient b = a;
    EXPECT_TRUE(a == b);
    // This also shows that the copy has its own stops. If both shared storage, the edit would
    // change them together and they would still compare equal.
    b.alphaStops[1].alpha = 0.5f;
    EXPECT_FALSE(a == b);
    // The copy is restored before each edit, so each comparison differs in one respect: an alpha
    // value, the interpolation, or the number of colour stops.
    b = a;
    b.interpolation = core::GradientInterpolation::Srgb;
    EXPECT_FALSE(a == b);
    b = a;
    b.colorStops.PushBack({1.0f, core::Color()});
    EXPECT_FALSE(a == b);

    gui::ColorGradient moved(static_cast<gui::ColorGradient&&>(a));
    EXPECT_EQ(moved.colorStops.Size(), 2u);
    EXPECT_EQ(a.colorStops.Size(), 0u);
    EXPECT_EQ(a.alphaStops.Size(), 0u);
    // Equality includes the interpolation, so the source of a move must end up with the default
    // interpolation as well as with no stops.
    EXPECT_TRUE(a == gui::ColorGradient());
}

TEST(ModelValue, ToTextTable)
{
    struct Case
    {
        gui::ModelValue value;
        const char* text;
    };
    // Numbers are cut, not rounded, to three decimals, and trailing zeros are dropped. The double
    // nearest 2.3 lies slightly below it, hence "2.299"; 0.0004 is cut to "0", and negative zero
    // loses its sign. Colours print as red, green, blue, alpha in hex, each channel clamped to
    // 0..1 and then rounded: 0.5 * 255 = 127.5 becomes 128, which is 80 in hex, while 2.0 becomes
    // FF and -1.0 becomes 00.
    const Case cases[] = {
        {gui::ModelValue(std::numeric_limits<i64>::min()), "-9223372036854775808"},
        {gui::ModelValue(i32{-42}), "-42"},
        {gui::ModelValue(0.1), "0.1"},
        {gui::ModelValue(100.0), "100"},
        {gui::ModelValue(-0.0), "0"},
        {gui::ModelValue(2.3), "2.299"},
        {gui::ModelValue(1.9999), "1.999"},
        {gui::ModelValue(-0.25), "-0.25"},
        {gui::ModelValue(0.0004), "0"},
        {gui::ModelValue(true), "true"},
        {gui::ModelValue(), ""},
        {gui::ModelValue(core::StringView("hi")), "hi"},
        {gui::ModelValue(1.0f, 0.0f, 0.0f, 0.5f), "#FF000080"},
        {gui::ModelValue(2.0f, -1.0f, 1.0f, 1.0f), "#FF00FFFF"},
        {gui::ModelValue(Gradient(core::GradientInterpolation::Srgb)), "2 colours, 2 alphas"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Str(c.value.ToText()), c.text);

    // Beyond the integer range and not finite: the general number text, and AsInteger saturates.
    core::WideString big;
    // The expected text comes from the library's own formatter, so the test checks that this path
    // is taken without fixing how the formatter spells such numbers.
    big.AppendFormat("{}", 1e300);
    EXPECT_EQ(Str(gui::ModelValue(1e300).ToText()), Str(big));
    core::WideString nan;
    nan.AppendFormat("{}", std::nan(""));
    EXPECT_EQ(Str(gui::ModelValue(std::nan("")).ToText()), Str(nan));
    EXPECT_EQ(gui::ModelValue(1e300).AsInteger(), std::numeric_limits<i64>::max());
    EXPECT_EQ(gui::ModelValue(-1e300).AsInteger(), std::numeric_limits<i64>::min());
    // NaN has no nearest end of the range to saturate to, so it reads as 0.
    EXPECT_EQ(gui::ModelValue(std::nan("")).AsInteger(), 0);
    EXPECT_EQ(gui::ModelValue(-2.7).AsInteger(), -2);

    // The text reports just the number of keys, so their contents do not matter here.
    core::CurveKey keys[3];
    EXPECT_EQ(Str(gui::ModelValue(core::Span<const core::CurveKey>(keys, 3)).ToText()), "3 keys");
}

TEST(ModelValue, CompareTable)
{
    struct Case
    {
        gui::ModelValue a;
        gui::ModelValue b;
        i32 order;
    };
    // Integers and numbers compare by value, so 2 equals 2.0. Other mixed kinds compare by kind:
    // true sorts before the integer 0 although its value would be larger. Text is case-sensitive
    // and a prefix sorts first. Colours are decided by the first channel that differs: green 1.0
    // beats 0.5 before blue is considered. Gradients with equal stops are ordered by
    // interpolation.
    const Case cases[] = {
        {gui::ModelValue(i64{2}), gui::ModelValue(2.0), 0},
        {gui::ModelValue(i64{3}), gui::ModelValue(2.5), 1},
        {gui::ModelValue(true), gui::ModelValue(i64{0}), -1},
        {gui::ModelValue(core::StringView("ab")), gui::ModelValue(core::StringView("abc")), -1},
        {gui::ModelValue(core::StringView("b")), gui::ModelValue(core::StringView("B")), 1},
        {gui::ModelValue(std::nan("")), gui::ModelValue(1.0), 1},
        {gui::ModelValue(1.0), gui::ModelValue(std::nan("")), 1},
        {gui::ModelValue(false), gui::ModelValue(true), -1},
        {gui::ModelValue(), gui::ModelValue(), 0},
        {gui::ModelValue(0.0f, 1.0f, 0.0f, 1.0f), gui::ModelValue(0.0f, 0.5f, 1.0f, 1.0f), 1},
        {gui::ModelValue(Gradient(core::GradientInterpolation::Srgb)),
         gui::ModelValue(Gradient(core::GradientInterpolation::LinearLight)), -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.a.Compare(c.b), c.order) << Str(c.a.ToText()) << " vs " << Str(c.b.ToText());
}

// The converting readers: AsBool of an integer is whether it is not 0; AsInteger truncates a
// number toward zero; AsNumber widens an integer; other kinds read as false and 0.
TEST(ModelValue, ConvertingReaders)
{
    EXPECT_TRUE(gui::ModelValue(i64{5}).AsBool());
    EXPECT_TRUE(gui::ModelValue(i64{-1}).AsBool());
    EXPECT_FALSE(gui::ModelValue(i64{0}).AsBool());
    EXPECT_TRUE(gui::ModelValue(true).AsBool());
    EXPECT_FALSE(gui::ModelValue(2.5).AsBool());
    EXPECT_FALSE(gui::ModelValue(core::StringView("true")).AsBool());
    EXPECT_EQ(gui::ModelValue(-2.75).AsInteger(), -2);
    EXPECT_EQ(gui::ModelValue(true).AsInteger(), 0);
    EXPECT_EQ(gui::ModelValue(i64{7}).AsNumber(), 7.0);
    EXPECT_EQ(gui::ModelValue(core::StringView("3")).AsNumber(), 0.0);
}

TEST(ModelValue, MoveLeavesTheSourceEmpty)
{
    gui::ModelValue text(core::StringView("a long text that does not fit inline at all"));
    gui::ModelValue moved(static_cast<gui::ModelValue&&>(text));
    EXPECT_TRUE(text.IsNone());
    // Reading text from a value that no longer holds any gives an empty view, so the moved-from
    // value can still be queried.
    EXPECT_EQ(text.GetText().Size(), 0u);
    EXPECT_EQ(moved.GetKind(), gui::ModelValueKind::Text);
}

TEST(RowKeys, KeysAreNeverReusedAndMoveKeepsThem)
{
    gui::RowKeys keys;
    // The first reset hands out keys 0, 1 and 2; the second continues with 3 and 4 for its two
    // rows. The counter does not restart, so a key remembered from before a reset finds no row
    // instead of a wrong one.
    keys.Reset(3);
    keys.Reset(2);
    EXPECT_EQ(keys.KeyAt(0), 3);
    EXPECT_EQ(keys.KeyAt(1), 4);
    // A row past the end has no key and reads as -1, the same answer a look-up gives for an
    // unknown key.
    EXPECT_EQ(keys.KeyAt(2), -1);
    EXPECT_EQ(keys.FindRow(4), 1);
    EXPECT_EQ(keys.FindRow(0), -1);

    gui::RowKeys abc;
    abc.Reset(3); // a=0 b=1 c=2
    // Looked up once before the move, so the map is in use when the rows change.
    EXPECT_EQ(abc.FindRow(0), 0);
    EXPECT_EQ(abc.FindRow(2), 2);
    // The second argument is the row where the key ends up, counted after it has been taken out:
    // [0, 1, 2] becomes [1, 2, 0]. The rows passed over shift by one, so their map entries change
    // too.
    abc.Move(0, 2);
    EXPECT_EQ(abc.KeyAt(0), 1);
    EXPECT_EQ(abc.KeyAt(1), 2);
    EXPECT_EQ(abc.KeyAt(2), 0);
    // The map follows the change, for the moved key and for the ones it passed.
    EXPECT_EQ(abc.FindRow(0), 2);
    EXPECT_EQ(abc.FindRow(1), 0);
    EXPECT_EQ(abc.FindRow(2), 1);
    abc.Move(2, 0);
    EXPECT_EQ(abc.FindRow(0), 0);
    EXPECT_EQ(abc.FindRow(1), 1);
}

TEST(RowKeys, InsertsAndRemovalsAnywhereKeepTheMapInStep)
{
    // Front, middle and back changes, each followed by look-ups of every key: the rows always
    // read as a plain array of the same keys would.
    gui::RowKeys keys;
    // The reference that the key list is compared with. Each step is applied to both, so a stale
    // entry in the map shows up at the step that caused it.
    std::vector<u64> plain;
    keys.Reset(6);
    for (u64 k = 0; k < 6; ++k)
        plain.push_back(k);
    struct Step
    {
        bool insert;
        usize row;
    };
    // The first steps, traced from [0..5]: keys 6 and 7 go in at the front, 7 is removed again, 8
    // goes in at row 3, and removing row 5 drops key 3. That leaves [6, 0, 1, 8, 2, 4, 5], seven
    // rows, so the insert at 100 lands at row 7.
    const Step steps[] = {{true, 0}, {true, 0}, {false, 0}, {true, 3}, {false, 5}, {true, 100}, {false, 2},
                          {true, 1}, {false, 0}, {false, 0}, {true, 0}, {false, 3}};
    for (const Step& step : steps)
    {
        if (step.insert)
        {
            // Taking a key only reserves it; it belongs to no row until it is inserted.
            const u64 key = keys.TakeFreshKey();
            // An insert past the end appends. The vector needs the position clamped by hand,
            // because inserting beyond its end is undefined.
            const usize at = std::min(step.row, plain.size());
            keys.Insert(step.row, key);
            plain.insert(plain.begin() + static_cast<std::ptrdiff_t>(at), key);
        }
        else if (step.row < plain.size())
        {
            // Read before the removal, since afterwards the row holds another key or none.
            const u64 gone = plain[step.row];
            keys.Remove(step.row);
            plain.erase(plain.begin() + static_cast<std::ptrdiff_t>(step.row));
            EXPECT_FALSE(keys.Contains(gone));
            EXPECT_EQ(keys.FindRow(gone), -1);
        }
        // Stops the test on a mismatch, because the loop below takes its range from the reference
        // and would otherwise report every following row as wrong.
        ASSERT_EQ(keys.Count(), plain.size());
        for (usize row = 0; row < plain.size(); ++row)
        {
            EXPECT_EQ(keys.KeyAt(row), static_cast<i64>(plain[row]));
            EXPECT_TRUE(keys.Contains(plain[row]));
            EXPECT_EQ(keys.FindRow(plain[row]), static_cast<i32>(row));
        }
    }
}

TEST(ListModel, DefaultsAndObservers)
{
    struct Flat final : gui::ListModel
    {
        // Rows exist at the top level alone. An invalid parent stands for that level, so each row
        // reports no children.
        u64 RowCount(const gui::ModelIndex& parent) const override { return parent.IsValid() ? 0 : 5; }
        u64 ColumnCount() const override { return 1; }
        gui::ModelValue Data(const gui::ModelIndex&, u32) const override { return {}; }
        void Reset() { NotifyModelReset(); }
        void Inserted() { NotifyRowsInserted({}, 1, 2); }
        void Removed() { NotifyRowsRemoved({}, 0, 1); }
        void Moved() { NotifyRowsMoved({}, 0, 1, 3); }
        void Changed() { NotifyDataChanged({}, 2, 1); }
    };
    core::Ref<Flat> model = core::MakeRef<Flat>(core::DefaultAllocator());
    // By default the key stored in the index wins if it is not negative; otherwise the row number
    // serves as the key. An index with neither gives -1. Looking up a key is the reverse: it is
    // taken as a row and checked against the row count, so 9 fails with five rows.
    EXPECT_EQ(model->GetKey({3, 0, -1}), 3);
    EXPECT_EQ(model->GetKey({3, 0, 7}), 7);
    EXPECT_EQ(model->GetKey({-1, 0, -1}), -1);
    EXPECT_EQ(model->FindKey(4).row, 4);
    EXPECT_EQ(model->FindKey(9).row, -1);
    EXPECT_TRUE(model->HasChildren({}));
    EXPECT_FALSE(model->HasChildren({0, 0, -1}));

    Recorder twice;
    ResetOnly resets;
    // Registrations are not merged: an observer added twice is called twice for one change. Adding
    // null is accepted and has no effect.
    model->AddObserver(&twice);
    model->AddObserver(&twice);
    model->AddObserver(&resets);
    model->AddObserver(nullptr);
    model->Inserted();
    EXPECT_EQ(twice.log, "I1,2I1,2");
    EXPECT_EQ(resets.resets, 1); // the defaults turn every notification into a reset
    // Removes one of the two registrations, so the reset that follows adds a single "R".
    model->RemoveObserver(&twice);
    model->Reset();
    EXPECT_EQ(twice.log, "I1,2I1,2R");
    EXPECT_EQ(resets.resets, 2);
    // Removals, moves and changes reach an observer of resets alone as resets too.
    model->Removed();
    EXPECT_EQ(resets.resets, 3);
    model->Moved();
    EXPECT_EQ(resets.resets, 4);
    model->Changed();
    EXPECT_EQ(resets.resets, 5);

    // A model destroyed while observed calls nobody.
    {
        // Declared before the model so that it is still alive when the model goes. Clearing the
        // last reference destroys the model with the observer still registered, and the log must
        // stay empty.
        Recorder dead;
        core::Ref<gui::ListItemModel> doomed = core::MakeRef<gui::ListItemModel>(core::DefaultAllocator());
        doomed->AddObserver(&dead);
        doomed = nullptr;
        EXPECT_EQ(dead.log, "");
    }
}

TEST(ListItemModel, ScriptMethodsByReflection)
{
    const core::TypeInfo* type = core::TypeInfoOf<gui::ListModel>();
    ASSERT_EQ(type->constructorCount, 1u);
    // An array cannot have zero elements, so it holds one unused variant and the span is given
    // length 0.
    core::Variant noArgs[1];
    core::Result<core::Variant> made = type->constructors[0].Invoke(core::Span<core::Variant>(noArgs, 0));
    ASSERT_TRUE(made.HasValue());
    core::Variant one[] = {core::Variant(1.0)};
    EXPECT_EQ(type->constructors[0].Invoke(core::Span<core::Variant>(one, 1)).Error(), core::ErrorCode::InvalidArgument);

    core::Ref<gui::ListModel> model = core::MakeRef<gui::ListItemModel>(core::DefaultAllocator());
    // The list model reports the type of its base, so scripts see one type whichever class is
    // behind it. Code that needs the text rows goes through GetItemModel.
    EXPECT_EQ(model->GetType(), type);
    gui::ListItemModel* items = model->GetItemModel();
    ASSERT_NE(items, nullptr);
    Recorder log;
    model->AddObserver(&log);
    core::Variant count;
    ASSERT_EQ(Call(model.Get(), "count", {}, &count), core::ErrorCode::Ok);
    EXPECT_EQ(*count.TryGet<i32>(), 0);

    // Insert clamps its index instead of refusing it: -5 becomes 0, and 99 with one row present
    // becomes 1. The log shows the clamped rows, not the requested ones.
    EXPECT_EQ(Call(model.Get(), "insert", {core::Variant(i32{-5}), core::Variant(core::WideString("a"))}), core::ErrorCode::Ok);
    EXPECT_EQ(Call(model.Get(), "insert", {core::Variant(i32{99}), core::Variant(core::WideString("b"))}), core::ErrorCode::Ok);
    EXPECT_EQ(Rows(*items), "a,b");
    EXPECT_EQ(log.log, "I0,1I1,1");
    // A negative index inserts at the top of a model that has rows.
    EXPECT_EQ(Call(model.Get(), "insert", {core::Variant(i32{-3}), core::Variant(core::WideString("z"))}), core::ErrorCode::Ok);
    EXPECT_EQ(Rows(*items), "z,a,b");
    // Takes "z" away again before the log is cleared, so the steps below start with the rows "a,b"
    // and an empty log.
    EXPECT_EQ(Call(model.Get(), "remove", {core::Variant(i32{0})}), core::ErrorCode::Ok);
    log.log.clear();
    // Remove and set with an index outside the rows succeed, change nothing and notify nobody.
    // With two rows, index 2 is already outside.
    EXPECT_EQ(Call(model.Get(), "remove", {core::Variant(i32{-1})}), core::ErrorCode::Ok);
    EXPECT_EQ(Call(model.Get(), "remove", {core::Variant(i32{2})}), core::ErrorCode::Ok);
    EXPECT_EQ(Call(model.Get(), "set", {core::Variant(i32{2}), core::Variant(core::WideString("x"))}), core::ErrorCode::Ok);
    EXPECT_EQ(log.log, "");
    EXPECT_EQ(Call(model.Get(), "set", {core::Variant(i32{0}), core::Variant(core::WideString("a"))}), core::ErrorCode::Ok);
    EXPECT_EQ(log.log, "C0,1"); // the same text still notifies
    core::Variant got;
    EXPECT_EQ(Call(model.Get(), "get", {core::Variant(i32{1})}, &got), core::ErrorCode::Ok);
    EXPECT_EQ(Str(*got.TryGet<core::WideString>()), "b");
    // Reading outside the rows also succeeds and gives an empty text, so a script cannot tell it
    // from a row whose text is empty.
    EXPECT_EQ(Call(model.Get(), "get", {core::Variant(i32{-1})}, &got), core::ErrorCode::Ok);
    EXPECT_EQ(Str(*got.TryGet<core::WideString>()), "");

    // Clearing the list must not restart the keys. The row added afterwards gets a larger key than
    // this one, so a key kept from before the clear cannot match it.
    i64 oldest = model->GetKey({1, 0, -1});
    EXPECT_EQ(Call(model.Get(), "clear", {}), core::ErrorCode::Ok);
    EXPECT_EQ(Call(model.Get(), "add", {core::Variant(core::WideString("c"))}), core::ErrorCode::Ok);
    EXPECT_GT(model->GetKey({0, 0, -1}), oldest);

    // Wrong arguments.
    EXPECT_EQ(Call(model.Get(), "add", {}), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Call(model.Get(), "count", {core::Variant(i32{1})}), core::ErrorCode::InvalidArgument);
    EXPECT_EQ(Call(model.Get(), "get", {core::Variant(core::WideString("x"))}), core::ErrorCode::InvalidArgument);
    // The observer is declared after the model and so is destroyed first; it is taken off while
    // both still exist.
    model->RemoveObserver(&log);
}

TEST(ListItemModel, CanDropAnswers)
{
    core::Ref<gui::ListItemModel> hold;
    gui::ListItemModel* model = MakeRows(hold, {"A", "B", "C"});
    gui::DragData text;
    text.type = core::StringView("text");
    text.text = core::StringView("T");
    core::WideString reason;
    // A flat list has nothing to drop into, so a drop on a row is refused, here without a reason
    // to show the user.
    gui::ModelDropRequest on;
    on.payload = &text;
    on.position = gui::DropPosition::On;
    EXPECT_EQ(model->CanDrop(on, reason), gui::DropEffect::None);
    EXPECT_EQ(Str(reason), "");
    gui::ModelDropRequest link;
    link.payload = &text;
    link.effect = gui::DropEffect::Link;
    EXPECT_EQ(model->CanDrop(link, reason), gui::DropEffect::None);
    EXPECT_EQ(Str(reason), "A list cannot link its rows");
    EXPECT_FALSE(model->Drop(link));
    EXPECT_EQ(Rows(*model), "A,B,C");
    // With the effect left at its default, foreign text is answered with Copy, since there is no
    // source row to move. No target is set either, so the text becomes a new last row.
    gui::ModelDropRequest move;
    move.payload = &text;
    reason.Clear();
    EXPECT_EQ(model->CanDrop(move, reason), gui::DropEffect::Copy);
    EXPECT_TRUE(model->Drop(move));
    EXPECT_EQ(Rows(*model), "A,B,C,T");
}

TEST(ListItemModel, DropsOfRows)
{
    struct Case
    {
        std::initializer_list<i32> dragged; // rows of [A, B, C]; -1 names a key nobody holds
        gui::ModelIndex target;
        gui::DropPosition position;
        const char* rows;
    };
    // Dragged rows keep their order in the list, not the order of the keys: dragging rows 2 and 0
    // to before row 0 gives A,C,B. Without a target they go to the end, so moving A and C leaves B
    // first. A target that is itself being dragged still marks the place.
    const Case cases[] = {
        {{1}, {1, 0, -1}, gui::DropPosition::After, "A,B,C"},
        {{1}, {0, 0, -1}, gui::DropPosition::Before, "B,A,C"},
        {{0, 2}, {}, gui::DropPosition::After, "B,A,C"},
        {{1, 1}, {}, gui::DropPosition::After, "A,C,B"}, // a repeated key moves its row once
        {{2, 0}, {0, 0, -1}, gui::DropPosition::Before, "A,C,B"},
        {{-1}, {}, gui::DropPosition::After, "A,B,C"},
    };
    for (const Case& c : cases)
    {
        core::Ref<gui::ListItemModel> hold;
        gui::ListItemModel* model = MakeRows(hold, {"A", "B", "C"});
        // Taken before the drop; finding "B" through it afterwards shows that rows were moved and
        // not recreated.
        i64 keyOfB = model->GetKey({1, 0, -1});
        gui::ModelDropRequest request;
        request.sourceModel = model;
        request.target = c.target;
        request.position = c.position;
        // A new model with three rows has not handed out key 77, so that case drops a key without
        // a row. The drop still returns true and leaves the rows as they were.
        for (i32 row : c.dragged)
            request.sourceKeys.PushBack(row < 0 ? 77u : static_cast<u64>(model->GetKey({row, 0, -1})));
        EXPECT_TRUE(model->Drop(request));
        EXPECT_EQ(Rows(*model), c.rows);
        // Moved rows keep their keys; every row keeps exactly one.
        EXPECT_EQ(model->FindKey(keyOfB).row >= 0, true);
        EXPECT_EQ(Str(model->GetRowText(static_cast<usize>(model->FindKey(keyOfB).row))), "B");
        EXPECT_EQ(model->RowCount({}), 3u);
    }

    // From another model: fresh keys, source unchanged until it removes the keys.
    core::Ref<gui::ListItemModel> sourceHold;
    core::Ref<gui::ListItemModel> targetHold;
    gui::ListItemModel* source = MakeRows(sourceHold, {"x", "y"});
    gui::ListItemModel* target = MakeRows(targetHold, {"a"});
    gui::ModelDropRequest request;
    request.sourceModel = source;
    // The same key twice. The drop must copy "y" once, and the removal below must take it out once
    // and still report success.
    u64 keys[] = {static_cast<u64>(source->GetKey({1, 0, -1})), static_cast<u64>(source->GetKey({1, 0, -1}))};
    request.sourceKeys.PushBack(keys[0]);
    request.sourceKeys.PushBack(keys[1]);
    EXPECT_TRUE(target->Drop(request));
    EXPECT_EQ(Rows(*target), "a,y");
    EXPECT_EQ(Rows(*source), "x,y");
    EXPECT_TRUE(source->RemoveKeys(core::Span<const u64>(keys, 2)));
    EXPECT_EQ(Rows(*source), "x");
    Recorder quiet;
    source->AddObserver(&quiet);
    // The key has already gone, so nothing is removed: the call returns false and sends no
    // notification.
    EXPECT_FALSE(source->RemoveKeys(core::Span<const u64>(keys, 1)));
    EXPECT_EQ(quiet.log, "");
    source->RemoveObserver(&quiet);
}

TEST(ListItemModel, EditingAndMoving)
{
    core::Ref<gui::ListItemModel> hold;
    gui::ListItemModel* model = MakeRows(hold, {"A", "B", "C"});
    // A new list refuses edits from the view side until it is made editable. Even then a row
    // outside the list is refused: with three rows, row 3 does not exist.
    EXPECT_FALSE(model->SetData({0, 0, -1}, gui::ModelValue(2.5)));
    model->SetEditable(true);
    EXPECT_TRUE(model->SetData({0, 0, -1}, gui::ModelValue(2.5)));
    EXPECT_FALSE(model->SetData({3, 0, -1}, gui::ModelValue(2.5)));
    EXPECT_EQ(Rows(*model), "2.5,B,C");
    // The list stores text alone. The number 2.5 was converted when it was set, so the sort role
    // returns the text "2.5" and such rows sort as text, not by value.
    EXPECT_EQ(model->Data({0, 0, -1}, gui::modelrole::kSort).GetKind(), gui::ModelValueKind::Text);
    EXPECT_TRUE(model->Data({0, 0, -1}, gui::modelrole::kIcon).IsNone());
    i64 key = model->GetKey({0, 0, -1});
    // The second argument is the final row, so A,B,C order becomes B,C,A order, and the key read
    // above must now be found at row 2.
    model->MoveRow(0, 2);
    EXPECT_EQ(Rows(*model), "B,C,2.5");
    EXPECT_EQ(model->GetKey({2, 0, -1}), key);
}
