// The "gui" script facade: twenty static methods over the GUI of the running script context, the
// lookups that find it, and the Gui's optional localisation.

#include "Core/Log.h"
#include "Gui/Gui.h"
#include "Gui/GuiContext.h"
#include "Gui/GuiService.h"
#include "Gui/KeyChord.h"
#include "Gui/SceneRoot.h"
#include "Gui/Script/ScriptMethods.h"
#include "Gui/ValueConversion.h"
#include "Gui/Widgets/Tweens.h"
#include "I18n/Localization.h"
#include "Script/ScriptBackend.h"
#include "ScriptTables.h"

namespace gui
{
    // ---- lookups ----

    SceneRoot* Gui::Current()
    {
        GuiService* service = GuiService::FromScriptContext();
        return service != nullptr ? service->Current() : nullptr;
    }

    // Null at either step (no root, or a root without a GUI) gives a null ledger. The cap helpers
    // below read that as "no limit", not as a refusal.
    ScriptRowLedger* Gui::CurrentScriptLedger()
    {
        SceneRoot* root = Current();
        Gui* gui = root != nullptr ? root->GetGui() : nullptr;
        return gui != nullptr ? gui->GetScriptRowLedger() : nullptr;
    }

    // One check serves every counted kind, because the pointer to member picks which counter of
    // the ledger to read. It never raises the counter: the caller does that once its own step has
    // succeeded, as bind does with ChargeScriptBindings. With a cap of 10, a count of 9 passes at
    // once, while a count of 10 goes on to the collection.
    bool Gui::ScriptMayHoldAnother(ScriptRowLedger* ledger, u64 ScriptRowLedger::*field, u64 cap, ScriptCap which,
                                   const char* what)
    {
        if (ledger == nullptr || ledger->*field < cap)
            return true;
        // What the script dropped still counts until its collector frees it: the running context
        // collects once and the count is read again before anything is refused.
        if (auto* running = dynamic_cast<script::ScriptContext*>(*core::CurrentContextSlot()))
        {
            running->CollectGarbage();
            // The counter has to be read again through the ledger, since objects freed by the
            // collection may have lowered it.
            if (ledger->*field < cap)
                return true;
        }
        // Only the warning depends on FirstRefusal. The call is refused either way, so a script
        // that retries in a loop does not flood the log.
        if (ledger->FirstRefusal(which))
            core::Log(core::LogLevel::Warning, "GUI", "scripts may hold at most {} {}", cap, what);
        return false;
    }

    // `before` is what the same holder has charged already and `after` is what it would hold
    // instead, so a rewrite pays only the difference. With 100 bytes in use, going from 30 to 50
    // is tested as 100 - 30 + 50 = 120. New holders pass 0 for `before`. Nothing is charged here:
    // the caller updates the ledger after a yes.
    bool Gui::ScriptTextFits(ScriptRowLedger* ledger, u64 before, u64 after)
    {
        // A text that shrinks or stays always fits: it frees what it held.
        if (ledger == nullptr || after <= before || ledger->textBytes - before + after <= kMaxScriptTextBytes)
            return true;
        if (ledger->FirstRefusal(ScriptCap::TextBytes))
            core::Log(core::LogLevel::Warning, "GUI", "the texts scripts set may hold at most {} bytes", kMaxScriptTextBytes);
        return false;
    }

    // More than a question: a yes for a new key also records it as a script key, so call this only
    // when the key is about to be used. Reads come through here too (see Entry), so a script that
    // reads unknown keys uses up the same allowance as one that writes them.
    bool ScriptMayAddStoreKey(core::StringView key)
    {
        SceneRoot* root = Gui::Current();
        Gui* gui = root != nullptr ? root->GetGui() : nullptr;
        // A known key passes even when the allowance is used up. Without a GUI the answer is also
        // yes, and the caller deals with the missing store itself.
        if (gui == nullptr || gui->GetStore().Contains(key))
            return true;
        // Only the keys scripts made count: the engine's and a document's own never crowd a script out.
        if (gui->GetStore().GetScriptKeyCount() < Gui::kMaxStoreKeysForScripts)
        {
            gui->GetStore().AddScriptKey(key);
            return true;
        }
        ScriptRowLedger* ledger = gui->GetScriptRowLedger();
        if (ledger->FirstRefusal(ScriptCap::StoreKeys))
            core::Log(core::LogLevel::Warning, "GUI", "scripts may add no key to a value store of {} keys",
                      Gui::kMaxStoreKeysForScripts);
        return false;
    }

    ValueStore* Gui::CurrentStore()
    {
        SceneRoot* root = Current();
        Gui* gui = root != nullptr ? root->GetGui() : nullptr;
        return gui != nullptr ? &gui->GetStore() : nullptr;
    }

    // Null has two causes, no GUI or a GUI with no localization set, and callers treat both alike.
    i18n::Localization* Gui::CurrentLocalization()
    {
        SceneRoot* root = Current();
        Gui* gui = root != nullptr ? root->GetGui() : nullptr;
        return gui != nullptr ? gui->GetLocalization() : nullptr;
    }

    // Swaps the source of translated texts and moves the change listener with it. Null is allowed
    // and turns localization off. Setting the current one again returns early, so observers are
    // not notified for nothing.
    void Gui::SetLocalization(i18n::Localization* localization)
    {
        if (localization == m_localization)
            return;
        // This must come before m_localization is overwritten. Otherwise the old object would keep
        // a callback holding this Gui's pointer, and nothing would be left to unsubscribe it with.
        if (m_localization != nullptr && m_localizationListener != 0)
            m_localization->Unsubscribe(m_localizationListener);
        // Zero stands for "no subscription". Clearing it here keeps a stale id from remaining when
        // the new localization is null.
        m_localizationListener = 0;
        m_localization = localization;
        if (m_localization != nullptr)
            m_localizationListener = m_localization->Subscribe(core::Function<void()>([this]() { m_localizationChanged.Notify(); }));
        // Notified last, so that observers reading texts in response already see the new
        // localization. Later changes inside the same localization arrive through the listener
        // above.
        m_localizationChanged.Notify();
    }

    namespace
    {
        Gui* CurrentGui()
        {
            SceneRoot* root = Gui::Current();
            return root != nullptr ? root->GetGui() : nullptr;
        }

        // ---- the facade's bodies ----

        core::Variant Root() { return VariantFromNode(Gui::Current(), core::TypeInfoOf<Node>()); }

        // The shared read behind getNumber, getText and getBool. Every failure becomes an empty
        // variant, which each getter turns into its own default, so a script read never raises an
        // error.
        core::Variant Entry(core::StringView key)
        {
            ValueStore* store = Gui::CurrentStore();
            if (store == nullptr)
                return core::Variant();
            // A full store gives an unknown key's empty value without an entry for it.
            if (!ScriptMayAddStoreKey(key))
                return core::Variant();
            return store->Get(key);
        }

        f64 GetNumber(core::StringView key)
        {
            // The converted value needs a named local because TryGet returns a pointer into it. A
            // missing GUI, a refused key and a value that does not convert all end as 0.0, so a
            // script cannot tell them from a stored zero.
            const core::Variant number = ConvertVariant(Entry(key), core::TypeInfoOf<f64>());
            const f64* value = number.TryGet<f64>();
            return value != nullptr ? *value : 0.0;
        }

        core::WideString GetText(core::StringView key) { return VariantToText(Entry(key)); }

        bool GetBool(core::StringView key)
        {
            const core::Variant flag = ConvertVariant(Entry(key), core::TypeInfoOf<bool>());
            const bool* value = flag.TryGet<bool>();
            return value != nullptr && *value;
        }

        // Without a localization the key itself is shown, so an untranslated GUI still has
        // readable texts.
        core::WideString Tr(core::StringView key)
        {
            i18n::Localization* localization = Gui::CurrentLocalization();
            return localization != nullptr ? core::WideString(localization->Text(key)) : core::WideString(key);
        }

        core::WideString TrCount(core::StringView key, i32 count)
        {
            i18n::Localization* localization = Gui::CurrentLocalization();
            if (localization == nullptr)
                return core::WideString(key);
            // The count goes in twice: as the number TextForCount works from, and as the single
            // argument for the text. The span only points at this local, which therefore has to
            // live through the call.
            const core::Variant argument(count);
            return localization->TextForCount(key, count, core::Span<const core::Variant>(&argument, 1));
        }

        core::WideString Language()
        {
            i18n::Localization* localization = Gui::CurrentLocalization();
            return localization != nullptr ? core::WideString(localization->Language()) : core::WideString();
        }

        // Only texts cost bytes. A number, a bool or an empty variant counts as 0, so a key
        // holding one is charged for its name alone.
        u64 TextBytesOf(const core::Variant& value)
        {
            if (!value.HoldsValue())
                return 0;
            if (value.Is<core::WideString>() && value.Data() != nullptr)
                return static_cast<const core::WideString*>(value.Data())->Size();
            const core::StringView* view = value.TryGetStringView();
            return view != nullptr ? view->Size() : 0;
        }

        // A key lives as long as its GUI: a script adds no key past kMaxStoreKeysForScripts
        // (a script error); known keys are always written. The key and a text value count in
        // bytes against the GUI's script texts, in place of what the key's last write held.
        core::ErrorCode Set(core::StringView key, const core::Variant& value)
        {
            ValueStore* store = Gui::CurrentStore();
            // No GUI is not a script error: the write is dropped and Ok is returned.
            if (store == nullptr)
                return core::ErrorCode::Ok;
            if (!ScriptMayAddStoreKey(key))
                return core::ErrorCode::OutOfMemory;
            ScriptRowLedger* ledger = Gui::CurrentScriptLedger();
            const u64 before = store->GetScriptBytes(key);
            // Setting "hp" to the text "full" charges 2 + 4 = 6 bytes. Setting it to a number
            // afterwards makes `before` 6 and `after` 2, which fits without looking at the cap and
            // lowers the ledger by 4.
            const u64 after = key.Size() + TextBytesOf(value);
            if (!Gui::ScriptTextFits(ledger, before, after))
                return core::ErrorCode::OutOfMemory;
            static_cast<void>(store->Set(key, value));
            if (ledger != nullptr)
            {
                // The key's own record and the ledger's total must change together. The record
                // becomes `before` at the next write, and if only one of the two moved, the total
                // would drift.
                store->SetScriptBytes(key, after);
                ledger->textBytes = ledger->textBytes - before + after;
            }
            return core::ErrorCode::Ok;
        }

        core::WideString InputKind()
        {
            SceneRoot* root = Gui::Current();
            GuiContext* context = root != nullptr ? root->GetContext() : nullptr;
            // No context counts as 0, and any kind other than 1 or 2 reads as "pointer", so a
            // script always gets one of three words.
            const u8 kind = context != nullptr ? context->GetInputKindTracked() : 0;
            return core::WideString(kind == 1 ? "keyboard" : kind == 2 ? "pad" : "pointer");
        }

        // Makes the tween without starting it, which is why the runner's room is not checked here.
        // Without a GUI the result is an empty reference, not an error.
        core::Result<core::Ref<Tween>> CreateStoreTween(core::StringView key, f64 to, f32 duration, core::StringView ease)
        {
            Gui* gui = CurrentGui();
            if (gui == nullptr)
                return core::Ref<Tween>();
            core::Ref<Tween> tween = CreateValueTween(*gui, key, to, duration, ease);
            if (ChargeScriptAction(tween.Get()) != core::ErrorCode::Ok)
                return core::ErrorCode::OutOfMemory;
            return tween;
        }

        core::Result<core::Ref<Tween>> StartStoreTween(core::StringView key, f64 to, f32 duration, core::StringView ease)
        {
            Gui* gui = CurrentGui();
            if (gui == nullptr)
                return core::Ref<Tween>();
            // Asked before the tween is made, so a full runner costs no allocation and no charge.
            if (!ScriptRunnerFits(gui->GetActionRunner()))
                return core::ErrorCode::OutOfMemory;
            core::Ref<Tween> tween = CreateValueTween(*gui, key, to, duration, ease);
            // The charge comes before Run. NodeSpringTo, whose spring starts before it is charged,
            // has to count it on the runner by hand afterwards.
            if (ChargeScriptAction(tween.Get()) != core::ErrorCode::Ok)
                return core::ErrorCode::OutOfMemory;
            gui->GetActionRunner()->Run(core::Ref<Action>(tween));
            return tween;
        }

        // Commands and key bindings live as long as their GUI: a script defines at most these many.
        constexpr usize kMaxScriptCommands = 10000;
        constexpr usize kMaxScriptKeyBindings = 10000;

        // The command a script's call names, made when missing (every call that names one makes
        // it). The texts it will hold (its name, and the label and reason the call gives, or
        // those it has) count in bytes against the GUI's script texts while it lives. An unknown
        // name past kMaxScriptCommands, or texts past the byte cap, are refused (OutOfMemory)
        // and change nothing.
        core::ErrorCode ScriptCommand(Gui& gui, core::StringView name, const core::StringView* label,
                                      const core::StringView* reason, Command*& out)
        {
            CommandMap& map = gui.GetCommandMap();
            Command* command = map.Find(name);
            // Only unknown names meet the cap, so existing commands stay editable when the map is
            // full. At 9,999 commands one more is accepted, and the next new name is refused.
            if (command == nullptr && map.Size() >= kMaxScriptCommands)
            {
                ScriptRowLedger* ledger = gui.GetScriptRowLedger();
                if (ledger != nullptr && ledger->FirstRefusal(ScriptCap::Commands))
                    core::Log(core::LogLevel::Warning, "GUI", "scripts may define at most {} commands", kMaxScriptCommands);
                return core::ErrorCode::OutOfMemory;
            }
            // A new command is charged as if its label were its name. Enabling an unknown "save"
            // costs 4 + 4 + 0 = 8 bytes. Giving it the reason "No file" then makes 4 + 4 + 7 = 15
            // against a `before` of 8, the label's size being read from the command.
            const u64 labelBytes = label != nullptr ? label->Size()
                                   : command != nullptr ? command->GetLabelUntracked().Size()
                                                        : name.Size();
            const u64 reasonBytes = reason != nullptr ? reason->Size()
                                    : command != nullptr ? command->GetDisabledReasonUntracked().Size()
                                                         : 0;
            const u64 before = command != nullptr ? command->GetScriptTextBytes() : 0;
            const u64 after = name.Size() + labelBytes + reasonBytes;
            ScriptRowLedger* ledger = gui.GetScriptRowLedger();
            // Tested before DefineCommand, so refused texts do not leave a new command behind in
            // the map.
            if (!Gui::ScriptTextFits(ledger, before, after))
                return core::ErrorCode::OutOfMemory;
            if (command == nullptr)
                command = gui.DefineCommand(name);
            if (command == nullptr)
                return core::ErrorCode::OutOfMemory;
            // Takes the command's full new total, not the difference from `before`.
            command->ChargeScriptTexts(ledger, after);
            // Written only on success, so callers must look at the error code before they use the
            // pointer.
            out = command;
            return core::ErrorCode::Ok;
        }

        core::ErrorCode DefineCommand(core::StringView name, core::StringView label)
        {
            Gui* gui = CurrentGui();
            if (gui == nullptr)
                return core::ErrorCode::Ok;
            // The same view is charged and then set as the label, which keeps the charged bytes
            // equal to the text the command holds. An empty label falls back to the name.
            const core::StringView shown = label.IsEmpty() ? name : label;
            Command* command = nullptr;
            const core::ErrorCode made = ScriptCommand(*gui, name, &shown, nullptr, command);
            if (made != core::ErrorCode::Ok)
                return made;
            command->SetLabel(shown);
            return core::ErrorCode::Ok;
        }

        // Finds or adds the script's command of the name (refused past the cap, its texts charged)
        // and sets it with `set`; nothing without a GUI.
        template <class Set>
        core::ErrorCode SetScriptCommand(core::StringView name, const core::StringView* reason, Set&& set)
        {
            // Inside this template `Set` is the callable's type and hides the facade's Set
            // function.
            Gui* gui = CurrentGui();
            if (gui == nullptr)
                return core::ErrorCode::Ok;
            Command* command = nullptr;
            const core::ErrorCode made = ScriptCommand(*gui, name, nullptr, reason, command);
            // `set` runs here, before the function returns, so the lambdas below may capture their
            // arguments by reference.
            if (made == core::ErrorCode::Ok)
                set(*command);
            return made;
        }

        core::ErrorCode SetCommandEnabled(core::StringView name, bool enabled)
        {
            return SetScriptCommand(name, nullptr, [&](Command& command) { command.SetEnabled(enabled); });
        }

        core::ErrorCode SetCommandChecked(core::StringView name, bool checked)
        {
            return SetScriptCommand(name, nullptr, [&](Command& command) { command.SetChecked(checked); });
        }

        // The reason is handed over twice: by pointer so its bytes are charged in place of the old
        // reason's, and through the lambda that stores it.
        core::ErrorCode SetCommandDisabledReason(core::StringView name, core::StringView reason)
        {
            return SetScriptCommand(name, &reason, [&](Command& command) { command.SetDisabledReason(reason); });
        }

        bool IsCommandChecked(core::StringView name)
        {
            Gui* gui = CurrentGui();
            if (gui == nullptr)
                return false;
            // Tracks the map before the lookup, so a caller asking about a command that does not
            // exist yet still depends on it being defined later. Unlike the setters, this query
            // never creates the command.
            gui->GetCommandMap().GetObservable().Track();
            Command* command = gui->GetCommandMap().Find(name);
            return command != nullptr && command->IsChecked();
        }

        bool RunCommand(core::StringView name)
        {
            SceneRoot* root = Gui::Current();
            return root != nullptr && root->RunCommand(name);
        }

        core::Result<bool> BindKey(core::StringView keys, core::StringView command, core::StringView condition)
        {
            Gui* gui = CurrentGui();
            if (gui == nullptr)
                return false;
            // Compared with the size of the whole binding list. Reaching the cap is a script
            // error, whereas a missing GUI above just answers false.
            if (gui->GetInputMap().GetBindings().Size() >= kMaxScriptKeyBindings)
            {
                ScriptRowLedger* ledger = gui->GetScriptRowLedger();
                if (ledger != nullptr && ledger->FirstRefusal(ScriptCap::KeyBindings))
                    core::Log(core::LogLevel::Warning, "GUI", "scripts may bind at most {} keys", kMaxScriptKeyBindings);
                return core::ErrorCode::OutOfMemory;
            }
            return gui->GetInputMap().Bind(keys, command, condition);
        }

        // Hands the captured chord's text to the script.
        struct KeyCaptureResult
        {
            // The reference keeps the script's callable alive while the capture waits for a key.
            core::Ref<script::IScriptDelegate> handler;
            void operator()(const KeyChord& chord) const
            {
                core::Variant text(FormatKeyChord(chord));
                // The callable's result is dropped, so neither its return value nor a failed call
                // affects the capture.
                static_cast<void>(handler->Invoke(core::Span<core::Variant>(&text, 1)));
            }
        };

        // A cancelled capture hands the empty text.
        struct KeyCaptureCancel
        {
            core::Ref<script::IScriptDelegate> handler;
            void operator()() const
            {
                // The variant holds an empty string rather than nothing, so the handler receives a
                // text in both cases and tells a cancel by its being empty. The braces matter:
                // with parentheses this line would declare a function.
                core::Variant text{core::WideString()};
                static_cast<void>(handler->Invoke(core::Span<core::Variant>(&text, 1)));
            }
        };

        void CaptureKey(core::Ref<script::IScriptDelegate> handler)
        {
            SceneRoot* root = Gui::Current();
            GuiContext* context = root != nullptr ? root->GetContext() : nullptr;
            // With no handler or no context no capture begins, and the handler is never called,
            // not even with the empty text.
            if (!handler || context == nullptr)
                return;
            // Both closures hold their own reference to the same handler, so it stays alive
            // whichever of them is released first.
            context->BeginKeyCapture(core::Function<void(const KeyChord&)>(KeyCaptureResult{handler}),
                                     core::Function<void()>(KeyCaptureCancel{handler}), false);
        }

        // Needs no running GUI, as it only parses and formats. Text that is not a valid chord
        // gives an empty string.
        core::WideString KeyText(core::StringView chord)
        {
            std::optional<KeyChord> parsed = ParseKeyChord(chord);
            return parsed ? FormatKeyChordDisplay(*parsed) : core::WideString();
        }
    } // namespace

    // The strings are the names scripts call, and they do not always follow the C++ ones: "tween"
    // is StartStoreTween, which runs at once, and "createTween" is CreateStoreTween, which does
    // not.
    void DescribeGuiFacade(core::TypeBuilder<Gui>& type)
    {
        // Root returns a plain variant, so its node type is given separately here.
        ScriptMethod<&Root, Node>(type, "root", kScriptTypedResult);
        ScriptMethod<&GetNumber>(type, "getNumber");
        ScriptMethod<&GetText>(type, "getText");
        ScriptMethod<&Tr>(type, "tr");
        ScriptMethod<&TrCount>(type, "trCount");
        ScriptMethod<&Language>(type, "language");
        ScriptMethod<&GetBool>(type, "getBool");
        ScriptMethod<&Set>(type, "set");
        ScriptMethod<&InputKind>(type, "inputKind");
        ScriptMethod<&StartStoreTween>(type, "tween");
        ScriptMethod<&CreateStoreTween>(type, "createTween");
        ScriptMethod<&DefineCommand>(type, "defineCommand");
        ScriptMethod<&SetCommandEnabled>(type, "setCommandEnabled");
        ScriptMethod<&SetCommandChecked>(type, "setCommandChecked");
        ScriptMethod<&SetCommandDisabledReason>(type, "setCommandDisabledReason");
        ScriptMethod<&IsCommandChecked>(type, "isCommandChecked");
        ScriptMethod<&RunCommand>(type, "runCommand");
        ScriptMethod<&BindKey>(type, "bindKey");
        ScriptMethod<&CaptureKey>(type, "captureKey");
        ScriptMethod<&KeyText>(type, "keyText");
    }
} // namespace gui
