// Node bindings: owned observers, one binding per property and kind, value-store bindings, the
// command bindings, and the node values bindings depend on.

#include "Gui/Actions.h"
#include "Gui/Gui.h"
#include "Gui/GuiReflection.h"
#include "Gui/Node.h"
#include "Gui/SceneRoot.h"
#include "Gui/ValueConversion.h"
#include "Gui/ValueStore.h"

namespace gui
{
    // Runs a node's reactive effects as observers the node owns, and gives the first run of each
    // effect a fixed place. Every binding ends in AddBinding, which stores the observer in the
    // rare state and runs its effect at once, before the call returns. Property bindings pass
    // through SetPropertyBinding, so one property holds one observer per kind: kind 0 writes a
    // source into the property, kind 1 sends the property to a sink. Effects capture the node as a
    // raw pointer, so they rely on the node owning them. Command bindings are installed once and
    // then follow the stored name.
    Observer* Node::AddBinding(core::Function<void()> effect)
    {
        core::Allocator* allocator = core::DefaultAllocator();
        // The queue is passed as a function, so it is looked up through the node when asked for
        // and not fixed at creation.
        core::UniquePtr<Observer> observer = core::MakeUnique<Observer>(
            allocator, static_cast<core::Function<void()>&&>(effect),
            core::Function<ObserverQueue*()>([this]() { return GetObserverQueue(); }));
        Observer* raw = observer.Get();
        // A failed allocation ends here, before the node's lists change and without running the
        // effect.
        if (raw == nullptr)
            return nullptr;
        BindingSlot slot;
        slot.observer = static_cast<core::UniquePtr<Observer>&&>(observer);
        Rare().bindings.PushBack(static_cast<BindingSlot&&>(slot));
        // Runs once the slot owns it, so an effect that clears the node's bindings frees it safely.
        raw->Run();
        return raw;
    }

    // Replaces instead of stacking: binding the same property twice with kind 0 leaves one
    // observer, while a kind 1 binding on it stays untouched.
    Observer* Node::SetPropertyBinding(const core::PropertyInfo* property, u8 kind, core::Function<void()> effect)
    {
        NodeRareState& rare = Rare();
        for (usize i = 0; i < rare.propertyBindings.Size(); ++i)
        {
            if (rare.propertyBindings[i].property != property || rare.propertyBindings[i].kind != kind)
                continue;
            Observer* old = rare.propertyBindings[i].observer;
            rare.propertyBindings.RemoveAt(i);
            // The record only borrows the observer; this list owns it, so removing the slot is
            // what frees the old effect. It goes before the new one is added, so two sources never
            // drive the property together.
            for (usize j = 0; j < rare.bindings.Size(); ++j)
                if (rare.bindings[j].observer.Get() == old)
                {
                    rare.bindings.RemoveAt(j);
                    break;
                }
            break;
        }
        Observer* observer = AddBinding(static_cast<core::Function<void()>&&>(effect));
        rare.propertyBindings.PushBack(PropertyBindingRecord{property, kind, observer});
        return observer;
    }

    void Node::ClearBindings()
    {
        if (!m_rare)
            return;
        // Taken out first: an observer's destruction must not see a half-emptied list.
        core::Array<BindingSlot> bindings = static_cast<core::Array<BindingSlot>&&>(m_rare->bindings);
        // Assigned explicitly so the member is an empty list before the observers are destroyed
        // below, whatever the move left in it.
        m_rare->bindings = core::Array<BindingSlot>();
        m_rare->propertyBindings.Clear();
        m_rare->scriptBindings.Release();
        bindings.Clear();
    }

    // Returns false, changing nothing, for a property that is unknown, untyped, read-only or has
    // no setter.
    bool Node::BindProperty(core::StringView name, core::Function<core::Variant()> source)
    {
        const core::PropertyInfo* property = FindProperty(GetType(), name);
        if (property == nullptr || property->type == nullptr || (property->flags & core::kPropertyReadOnly) != 0 ||
            property->Set == nullptr)
            return false;
        if (m_rare)
        {
            core::Array<TranslationSource>& sources = m_rare->translationSources;
            // A bound property stops being a translated one. Names are compared by the property
            // they resolve to, not by their text.
            for (usize i = 0; i < sources.Size(); ++i)
                if (FindProperty(GetType(), sources[i].property) == property)
                {
                    sources.RemoveAt(i);
                    break;
                }
        }
        SetPropertyBinding(property, 0,
                           core::Function<void()>([this, property, src = static_cast<core::Function<core::Variant()>&&>(source)]() {
                               // The source is called inside the observer, so what it reads
                               // becomes a dependency; the setter runs untracked, so its own reads
                               // do not. A value that cannot be converted leaves the property as
                               // it was.
                               core::Variant converted = ConvertVariant(src(), property->type);
                               if (!converted.IsEmpty())
                                   InvokeUntracked(*property, this, converted);
                           }));
        return true;
    }

    // Needs a getter and the "twoWay" attribute. Since a binding runs when added, the sink
    // receives the property's current value before this returns.
    bool Node::BindTwoWay(core::StringView name, core::Function<void(const core::Variant&)> sink)
    {
        const core::PropertyInfo* property = FindProperty(GetType(), name);
        if (property == nullptr || FindPropertyAttribute(*property, "twoWay") == nullptr || property->Get == nullptr)
            return false;
        SetPropertyBinding(property, 1,
                           core::Function<void()>([this, property, out = static_cast<core::Function<void(const core::Variant&)>&&>(sink)]() {
                               core::Variant value;
                               property->Get(value, core::ObjectRef(this, ValueTypeInfo()));
                               InvokeUntracked(out, value);
                           }));
        return true;
    }

    bool Node::BindStoreKey(core::StringView property, core::Ref<ValueStore> store, core::StringView key)
    {
        if (!store)
            return false;
        // Copied because the effects outlive the caller's view; they also hold a reference to the
        // store.
        core::WideString k(key);
        if (!BindProperty(property, core::Function<core::Variant()>([store, k]() { return store->Get(k); })))
            return false;
        // Must follow BindProperty: that first run brings the stored value into the property, so
        // this one writes the same setting back. With a stored 5 and a property at 0, the reverse
        // order would write 0 over the 5. The result is ignored because a property that is not
        // two-way is still bound for reading.
        BindTwoWay(property, core::Function<void(const core::Variant&)>(
                                 [store, k](const core::Variant& value) { static_cast<void>(store->Set(k, value)); }));
        return true;
    }

    // The store is picked at the time of the call, so the node must already be under a root with a
    // Gui.
    bool Node::BindData(const core::WideString& property, const core::WideString& key)
    {
        SceneRoot* root = GetSceneRoot();
        Gui* gui = root != nullptr ? root->GetGui() : nullptr;
        if (gui == nullptr)
            return false;
        return BindStoreKey(property, *gui->GetStoreRef(), key);
    }

    SceneRoot* Node::GetSceneRootTracked()
    {
        // Only a current observer stores a dependency, so only then is the rare state needed.
        if (CurrentObserver() != nullptr)
        {
            Rare().parentObservers.Track();
            MarkParentObserved();
        }
        return GetSceneRoot();
    }

    // Appends without looking for duplicates; the lookup returns the earliest entry for a name.
    void Node::AddTranslationSource(core::StringView property, core::StringView source)
    {
        Rare().translationSources.PushBack(TranslationSource{core::WideString(property), core::WideString(source)});
    }

    // The result points into the node's list, so it must not be kept across a change to the
    // translation sources.
    const core::WideString* Node::FindTranslationSource(core::StringView property) const
    {
        if (!m_rare)
            return nullptr;
        const core::Array<TranslationSource>& sources = m_rare->translationSources;
        for (usize i = 0; i < sources.Size(); ++i)
        {
            const core::WideString& name = sources[i].property;
            if (name.Size() == property.Size() && name.View() == property)
                return &sources[i].source;
        }
        return nullptr;
    }

    // True means the action was handed to the runner, not that it finished. Both target forms are
    // set first, because the reference is moved away by the call.
    bool Node::RunAction(core::Ref<Action> action)
    {
        ActionRunner* runner = GetActionRunner();
        if (!action || runner == nullptr)
            return false;
        action->SetTarget(this);
        action->SetTargetHandle(GetHandle());
        runner->Run(static_cast<core::Ref<Action>&&>(action));
        return true;
    }

    // ---- commands ----

    void Node::SetCommand(core::StringView name)
    {
        NodeRareState& rare = Rare();
        rare.command.Set(core::WideString(name));
        if (rare.commandBound)
            return;
        // Set before the bindings are added, since their effects run immediately and a nested
        // SetCommand must not install a second pair.
        rare.commandBound = true;
        // State: enabled where the active tree can run it, checked and the disabled reason from
        // its definition.
        AddBinding(core::Function<void()>([this]() {
            // The name and the root are tracked before the early return, so an effect that found
            // no name or no root runs again once one arrives.
            m_rare->command.GetObservable().Track();
            const core::WideString name = m_rare->command.Get();
            SceneRoot* root = GetSceneRootTracked();
            if (name.IsEmpty() || root == nullptr || root->GetGui() == nullptr)
                return;
            Gui* gui = root->GetGui();
            SceneRoot* active = gui->GetActiveRoot();
            const bool enabled = active != nullptr && active->CanRunCommand(name);
            Command* record = gui->GetCommandMap().Find(name);
            CommandState state;
            state.enabled = enabled;
            state.checked = record != nullptr && record->IsChecked();
            core::WideString reason;
            // Only a defined but disabled command gives a reason; an undefined one is unchecked
            // with an empty reason.
            if (record != nullptr && !record->IsEnabled())
                reason = core::WideString(record->GetDisabledReason());
            state.reason = reason;
            // Applying the state runs with no current observer, so whatever it reads does not
            // become a dependency of this effect.
            Observer* saved = SetCurrentObserver(nullptr);
            ApplyCommandState(&state);
            SetCurrentObserver(saved);
        }));
        // Presentation: label (the name when undefined), icon and shortcut text.
        AddBinding(core::Function<void()>([this]() {
            m_rare->command.GetObservable().Track();
            const core::WideString name = m_rare->command.Get();
            SceneRoot* root = GetSceneRootTracked();
            if (name.IsEmpty() || root == nullptr || root->GetGui() == nullptr)
                return;
            Gui* gui = root->GetGui();
            // Tracks the command map itself, so a name shown as its own label can be replaced when
            // the map reports a change.
            gui->GetCommandMap().GetObservable().Track();
            Command* record = gui->GetCommandMap().Find(name);
            const core::WideString label = record != nullptr ? core::WideString(record->GetLabel()) : name;
            const core::WideString icon = record != nullptr ? core::WideString(record->GetIcon()) : core::WideString();
            const core::Array<KeyContext> levels = CollectKeyContexts(this);
            const core::WideString shortcut =
                gui->GetInputMap().GetShortcutText(name, core::Span<const KeyContext>(levels.Data(), levels.Size()));
            // These views point at the local strings above and are valid only during the call
            // below.
            const core::StringView l = label, i = icon, s = shortcut;
            Observer* saved = SetCurrentObserver(nullptr);
            ApplyCommandPresentation(&l, &i, &s);
            SetCurrentObserver(saved);
        }));
    }

    // Returns false for a node without a command or a root; otherwise the root's answer is passed
    // on.
    bool Node::RunOwnCommand()
    {
        const core::WideString& command = RareOrEmpty().command.Get();
        if (command.IsEmpty())
            return false;
        SceneRoot* root = GetSceneRoot();
        return root != nullptr && root->RunCommand(command);
    }
} // namespace gui
