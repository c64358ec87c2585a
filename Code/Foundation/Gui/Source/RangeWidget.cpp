// The range widget base: stepping and clamping, the live and committed values, range setters.

#include "Gui/Node.h"

#include <cmath>

namespace gui
{
    namespace
    {
        // Integers up to this magnitude are exact in a double; past it rounding means nothing.
        constexpr f64 kExactLimit = 9007199254740992.0; // 2^53


        // The limit is inclusive, so 2^53 itself passes. NaN and both infinities fail, which lets
        // callers use this one test before any rounding.
        bool Fits(f64 v) { return std::isfinite(v) && std::fabs(v) <= kExactLimit; }
    } // namespace

    // Ties move away from zero: 2.5 gives 3 and -2.5 gives -3. Doubles from 2^53 up are already
    // whole, so they come back unchanged, as do NaN and the infinities.
    f64 RoundHalfAwayExact(f64 v)
    {
        // Adding a half would round ties to even near 2^52; std::round rounds half away exactly.
        if (!std::isfinite(v) || std::fabs(v) >= kExactLimit)
            return v;
        return std::round(v);
    }

    // NaN fails the first comparison and so becomes 0.0.
    f64 Clamp01(f64 v) { return v > 0.0 ? (v < 1.0 ? v : 1.0) : 0.0; }

    // With min 0, max 100 and page 20 the top reachable value is 80 when the page limits the
    // maximum. A page of 150 would give -50, so the result falls back to min and the range shrinks
    // to one point.
    f64 RangeSpec::UsableMax() const
    {
        const f64 upper = pageLimitsMax ? max - page : max;
        return upper >= min ? upper : min;
    }

    // Without a step the small step is a twentieth of the range: 5 for 0 to 100.
    f64 RangeSpec::SmallStep() const { return step > 0.0 ? step : (max - min) / 20.0; }

    // A large step is at least as big as a small one. For 0 to 100 with step 25 and no page, the
    // tenth is 10, so 25 is returned.
    f64 RangeSpec::LargeStep() const
    {
        const f64 large = page > 0.0 ? page : (max - min) / 10.0;
        const f64 small = SmallStep();
        return large > small ? large : small;
    }

    // The position is measured against UsableMax, not max. For 0 to 80, x = 20 gives 0.25; on an
    // exponential range from 1 to 100, x = 10 gives about 0.5.
    f64 RangeSpec::FractionOf(f64 x) const
    {
        const f64 upper = UsableMax();
        // A range of one point would divide by zero below.
        if (min >= upper)
            return 0.0;
        if (!IsExponential())
            return Clamp01((x - min) / (upper - min));
        const f32 low = std::log(static_cast<f32>(min));
        const f32 high = std::log(static_cast<f32>(upper));
        // An x below min is raised to min first, so it maps to 0 and its own logarithm is never
        // taken.
        const f32 at = std::log(static_cast<f32>(x > min ? x : min));
        return Clamp01(static_cast<f64>((at - low) / (high - low)));
    }

    // The inverse of FractionOf over the same usable range. The result is not snapped to the step;
    // that happens in ClampValue once the value is set.
    f64 RangeSpec::ValueAt(f64 fraction) const
    {
        const f64 t = Clamp01(fraction);
        const f64 upper = UsableMax();
        if (!IsExponential())
            return (upper - min) * t + min;
        const f32 low = std::log(static_cast<f32>(min));
        const f32 high = std::log(static_cast<f32>(upper));
        return static_cast<f64>(std::exp((high - low) * static_cast<f32>(t) + low));
    }

    // Counts the decimal places a step needs by multiplying by ten until it is whole: 0.25, 2.5,
    // 25 gives 2. The count stops at 8; a zero, negative or NaN step gives 3.
    i32 RangeWidget::StepDecimals(f64 step)
    {
        if (!(step > 0.0))
            return 3;
        f64 s = step;
        i32 n = 0;
        while (n < 8)
        {
            // Relative to the step itself: an absolute floor would count every step below 1e-6 as
            // whole and round its values to integers.
            const f64 limit = std::fabs(s) * 1e-6;
            if (!Fits(s) || !(std::fabs(s - RoundHalfAwayExact(s)) > limit))
                break;
            s *= 10.0;
            ++n;
        }
        return n;
    }

    // Snaps to the step grid counted from min, then applies the limits. The limits come last, so a
    // limit off the grid can still be reached: with 0 to 10 and step 3, x = 11 snaps to 12 and is
    // cut to 10, while x = 10 snaps to 9.
    f64 RangeWidget::ClampValue(const RangeSpec& r, f64 x)
    {
        if (r.step > 0.0)
        {
            // Snapped in double; a value too large to round exactly (or not finite) is left to
            // the clamps below.
            const f64 q = (x - r.min) / r.step;
            if (Fits(q))
            {
                // Rounding to the step's own decimals removes binary noise. With step 0.1, three
                // steps make 0.30000000000000004; scaled by 10, rounded and divided again, that
                // becomes 0.3.
                const f64 d = std::pow(10.0, StepDecimals(r.step));
                const f64 scaled = d * (RoundHalfAwayExact(q) * r.step + r.min);
                if (Fits(scaled))
                    x = RoundHalfAwayExact(scaled) / d;
            }
        }
        if (!r.allowGreater)
        {
            f64 upper = r.pageLimitsMax ? r.max - r.page : r.max;
            // The negated comparison also catches a NaN limit, giving the same result as
            // UsableMax.
            if (!(upper >= r.min))
                upper = r.min;
            if (x > upper)
                x = upper;
        }
        if (!r.allowLesser && x < r.min)
            x = r.min;
        return x;
    }

    // The read is tracked on the same observer list that SetValueSilently and InstallRange notify.
    f64 RangeWidget::GetValue() const
    {
        m_valueObservers.Track();
        return m_range.value;
    }

    // Returns true only if the clamped value differs from the current one: at value 10 with step
    // 5, setting 11 changes nothing. The committed value is left to the caller.
    bool RangeWidget::SetValueSilently(f64 x)
    {
        const f64 a = ClampValue(m_range, x);
        if (a == m_range.value)
            return false;
        // Stored before the hook and the observers run, so both read the new value.
        m_range.value = a;
        OnValueChanged();
        m_valueObservers.Notify();
        return true;
    }

    // The committed value moves along, so a later Commit finds no difference and raises no change
    // event for a value set from code.
    void RangeWidget::SetValue(f64 x)
    {
        if (SetValueSilently(x))
            m_committedValue = m_range.value;
    }

    // Input is reported only when the value moved, but a commit is tried either way. A drag can
    // thus send many inputs with commit false and end with one call at the same value that still
    // raises the change.
    void RangeWidget::SetValueFromUser(f64 x, bool commit)
    {
        if (SetValueSilently(x))
        {
            if (m_onInput)
                m_onInput(m_range.value);
            GuiEvent e(event::kInput);
            DispatchEvent(e);
        }
        if (commit)
            Commit();
    }

    void RangeWidget::Commit()
    {
        if (m_range.value == m_committedValue)
            return;
        // Updated before the callback and the event, so a Commit made from inside either one
        // returns at once unless the value moved again.
        m_committedValue = m_range.value;
        if (m_onChange)
            m_onChange(m_committedValue);
        GuiEvent e(event::kChange);
        DispatchEvent(e);
    }

    // All range setters end here. The value is taken from the live range and clamped under the
    // candidate's rules, so lowering max from 100 to 50 pulls a value of 80 down to 50.
    void RangeWidget::InstallRange(const RangeSpec& candidate)
    {
        RangeSpec next = candidate;
        next.value = ClampValue(next, m_range.value);
        const RangeSpec& r = m_range;
        // Compared bit for bit: a NaN field that stays NaN is no change.
        auto same = [](f64 a, f64 b) { return a == b || (a != a && b != b); };
        if (same(r.min, next.min) && same(r.max, next.max) && same(r.step, next.step) && same(r.page, next.page) &&
            r.exponential == next.exponential && r.allowGreater == next.allowGreater &&
            r.allowLesser == next.allowLesser && r.pageLimitsMax == next.pageLimitsMax && same(r.value, next.value))
            return;
        const bool moved = !same(r.value, next.value);
        m_range = next;
        // Runs even if only the range changed, since the same value then sits at another fraction
        // of it.
        OnValueChanged();
        if (moved)
        {
            // A value moved by its range counts as committed, so no change event follows from it.
            m_committedValue = m_range.value;
            m_valueObservers.Notify();
        }
    }

    void RangeWidget::SetMin(f64 x)
    {
        RangeSpec c = m_range;
        c.min = x;
        InstallRange(c);
    }

    void RangeWidget::SetMax(f64 x)
    {
        RangeSpec c = m_range;
        c.max = x;
        InstallRange(c);
    }

    void RangeWidget::SetStep(f64 x)
    {
        RangeSpec c = m_range;
        // Negative and NaN steps are stored as 0, which turns snapping off in ClampValue.
        c.step = x > 0.0 ? x : 0.0;
        InstallRange(c);
    }

    void RangeWidget::SetPage(f64 x)
    {
        RangeSpec c = m_range;
        // Negative and NaN pages become 0, and LargeStep then uses a tenth of the range.
        c.page = x > 0.0 ? x : 0.0;
        InstallRange(c);
    }

    void RangeWidget::SetExponential(bool on)
    {
        RangeSpec c = m_range;
        c.exponential = on;
        InstallRange(c);
    }

    // Turning this off clamps at once: a value above the usable maximum is pulled back by
    // InstallRange.
    void RangeWidget::SetAllowGreater(bool on)
    {
        RangeSpec c = m_range;
        c.allowGreater = on;
        InstallRange(c);
    }

    void RangeWidget::SetAllowLesser(bool on)
    {
        RangeSpec c = m_range;
        c.allowLesser = on;
        InstallRange(c);
    }

    void RangeWidget::SetPageLimitsMax(bool on)
    {
        RangeSpec c = m_range;
        c.pageLimitsMax = on;
        InstallRange(c);
    }
} // namespace gui
