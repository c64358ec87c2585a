// The script view of a GUI event: GuiEventRecord::FromNative.

#include "Gui/GuiRecords.h"

#include "Gui/NodeRecords.h"
#include "Gui/Widgets/Collections.h"

namespace gui
{
    namespace
    {
        core::WideString Text(core::StringView view) { return core::WideString(view); }

        // The point in the root's and in the current node's local space (zeros without one).
        void Place(GuiEventRecord& record, const GuiEvent& event, Float2 point)
        {
            // Without a current target the four coordinate fields keep the values the record was
            // created with.
            Node* current = event.currentTarget;
            if (current == nullptr)
                return;
            Node* root = current->GetRoot();
            // The local pair depends on the node now handling the event, so it differs from node
            // to node as the event travels, while the root pair stays the same. A node without a
            // root gets the plain screen point.
            const Float2 inRoot = root != nullptr ? root->ScreenToLocal(point) : point;
            const Float2 local = current->ScreenToLocal(point);
            record.x = inRoot.x;
            record.y = inRoot.y;
            record.localX = local.x;
            record.localY = local.y;
        }

        // The model row of the nearest item row at or above the node; -1 outside every row.
        i32 RowIndexAround(const Node* node)
        {
            // The search begins at the node itself, so a label inside a row finds that row, and of
            // nested rows the innermost one wins. A null node gives -1.
            for (; node != nullptr; node = node->GetParent())
                if (const ItemRow* row = core::Cast<ItemRow>(static_cast<const core::Object*>(node)))
                    return row->GetRow();
            return -1;
        }

        // Only kind 1 is touch; any other value is reported as a mouse.
        const char* PointerWord(u8 kind) { return kind == 1 ? "touch" : "mouse"; }

        const char* EffectWord(u8 effect)
        {
            switch (effect)
            {
            case 1: return "copy";
            case 2: return "move";
            case 3: return "link";
            // Zero and unknown effects both end up here.
            default: return "none";
            }
        }

        const char* ToggleWord(const ToggleEvent& toggle)
        {
            // The reason is read only for a closing; an opening says "open" whatever the reason
            // field holds.
            if (toggle.open)
                return "open";
            switch (toggle.reason)
            {
            case 1: return "escape";
            case 2: return "outside-press";
            case 3: return "replaced";
            case 4: return "owner-removed";
            // Any reason without a word of its own counts as closed from code.
            default: return "code";
            }
        }
    } // namespace

    // Fills type, id and phase for every event, then the fields of its kind; the others keep the
    // record's defaults. The type text comes from the caller, whereas the switch goes by the
    // event's own type, so the two must belong together.
    GuiEventRecord GuiEventRecord::FromNative(const GuiEvent& event, core::StringView typeName)
    {
        GuiEventRecord record;
        record.type = Text(typeName);
        // Only a UIWidget has an id to give. For another kind of target, or none, the field stays
        // at its default.
        if (const UIWidget* widget = core::Cast<UIWidget>(static_cast<const core::Object*>(event.target)))
            record.id = Text(widget->GetId());
        const u8 phase = static_cast<u8>(event.phase);
        // Any phase other than 0 and 1 is reported as bubbling.
        record.phase = core::WideString(phase == 0 ? "capture" : phase == 1 ? "target" : "bubble");

        // Each kind is read only from an event object of that kind.
        switch (event.type)
        {
        case event::kMouseDown:
        case event::kMouseUp:
        case event::kMouseMove:
        case event::kMouseEnter:
        case event::kMouseLeave:
        case event::kClick:
        case event::kPointerCancel:
        case event::kContextMenu:
            // The type number alone does not prove the object's class. If a plain GuiEvent was
            // sent with this type, the cast gives null and the record keeps only the common
            // fields.
            if (const auto* pointer = dynamic_cast<const PointerEvent*>(&event))
            {
                // Taken from the target, not from the node handling the event, so a handler on the
                // whole list still learns which row was hit. Outside every row it is -1.
                record.index = RowIndexAround(event.target);
                Place(record, event, pointer->position);
                record.pointer = core::WideString(PointerWord(pointer->pointerKind));
                record.button = pointer->button;
                record.clickCount = pointer->clickCount;
                record.modifiers = pointer->modifiers;
            }
            break;
        case event::kWheel:
            if (const auto* wheel = dynamic_cast<const WheelEvent*>(&event))
            {
                // A wheel event carries a position and a delta; no row index is looked up for it.
                Place(record, event, wheel->position);
                record.deltaX = wheel->delta.x;
                record.deltaY = wheel->delta.y;
            }
            break;
        case event::kKeyDown:
        case event::kKeyUp:
            if (const auto* key = dynamic_cast<const KeyEvent*>(&event))
            {
                // The key is passed on as its number, without a word for it as pointers and
                // effects have.
                record.key = key->key;
                record.modifiers = key->modifiers;
            }
            break;
        case event::kTextInput:
            // Text input, links, compositions and custom events all share the one text field; the
            // type tells a script how to read it.
            if (const auto* input = dynamic_cast<const TextInputEvent*>(&event))
                record.text = Text(input->text);
            break;
        case event::kLink:
            if (const auto* link = dynamic_cast<const LinkEvent*>(&event))
                record.text = Text(link->link);
            break;
        case event::kComposition:
            if (const auto* composition = dynamic_cast<const CompositionEvent*>(&event))
                record.text = Text(composition->text);
            break;
        case event::kDragEnter:
        case event::kDragOver:
        case event::kDragLeave:
        case event::kDrop:
        case event::kDragStart:
        case event::kDragEnd:
        case event::kDragQuery:
            if (const auto* drag = dynamic_cast<const DragEvent*>(&event))
            {
                Place(record, event, drag->position);
                // A drag event may come without data; type and text then stay at their defaults
                // while position and effect are still filled.
                if (drag->data != nullptr)
                {
                    record.dragType = drag->data->type;
                    // A payload that holds a string is handed over as the text. For any other
                    // payload TryGet gives null and the drag's separate text is used.
                    const core::WideString* value = drag->data->value.TryGet<core::WideString>();
                    record.text = value != nullptr ? *value : drag->data->text;
                }
                record.effect = core::WideString(EffectWord(drag->effect));
                // This index comes with the event itself, unlike the one of pointer events, which
                // is searched for in the tree.
                record.index = drag->index;
                record.modifiers = drag->modifiers;
            }
            break;
        case event::kToggle:
            // An opening and a closing share this event type, so the word in the text is what
            // tells them apart.
            if (const auto* toggle = dynamic_cast<const ToggleEvent*>(&event))
                record.text = core::WideString(ToggleWord(*toggle));
            break;
        case event::kTabClose:
            // The index is that of the tab, in the same field that holds a row for pointer events.
            if (const auto* close = dynamic_cast<const TabCloseEvent*>(&event))
                record.index = close->index;
            break;
        case event::kActivate:
            // Copied from the event as it is, without looking for a row around the target.
            if (const auto* activate = dynamic_cast<const ActivateEvent*>(&event))
                record.index = activate->index;
            break;
        case event::kGestureStart:
        case event::kGestureChange:
        case event::kGestureEnd:
        case event::kGestureCancel:
            if (const auto* gesture = dynamic_cast<const GestureEvent*>(&event))
            {
                Place(record, event, gesture->position);
                // The same two words as for pointer events, so a script can compare them in one
                // way.
                record.pointer = core::WideString(PointerWord(gesture->pointerKind));
                record.scale = gesture->scale;
                record.rotation = gesture->rotation;
                record.translationX = gesture->translation.x;
                record.translationY = gesture->translation.y;
                record.scaleDelta = gesture->scaleDelta;
                record.rotationDelta = gesture->rotationDelta;
                record.deltaX = gesture->delta.x;
                record.deltaY = gesture->delta.y;
            }
            break;
        case event::kTransitionEnd:
        case event::kAnimationEnd:
            // Both kinds arrive as the same class, so a script tells a finished transition from a
            // finished animation by the record's type.
            if (const auto* transition = dynamic_cast<const TransitionEvent*>(&event))
            {
                record.text = Text(transition->name);
                record.elapsed = transition->elapsed;
            }
            break;
        case event::kCustom:
            if (const auto* custom = dynamic_cast<const CustomEvent*>(&event))
                record.text = Text(custom->detail);
            break;
        // Kinds without a case, such as the input and change events of a range widget, carry only
        // type, id and phase.
        default: break;
        }
        return record;
    }
} // namespace gui
