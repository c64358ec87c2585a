/*
 * Puts the add-on's array type into a script engine with replacements for its bulk and insert
 * entries. RegisterGrowingArray wraps the engine in a short-lived forwarder, and the add-on's
 * registration runs through it, with chosen declarations rerouted by exact text. From then on a
 * script call lands in a replacement, which works out how many elements it would add and which
 * handles they would copy, asks ElementsFit, and only then hands over to the add-on. The inserts
 * also reserve room between the check and the insert. No state is kept here: the counts come from
 * the library's reference counts and the engine-wide helpers, so each check has to run before the
 * add-on touches the array.
 */
#include "AngelScriptInternal.h"

#include <angelscript/scriptarray.h>

#include <bit>
#include <cstring>
#include <vector>

// The array add-on grows its buffer by exactly the elements added, so a loop of insertLast copies
// the whole array at every step. Its registration is passed an engine that forwards every call to
// the real one except the registration of the single-element inserts, which get entry points that
// first reserve geometrically (within the script heap's budget) and then insert as before. The
// entries that make many elements at once (the sized factories, resize, assignment, inserting an
// array) check the scripts' object cap first.

namespace script::angel
{
    namespace
    {
        using namespace as;

        // Makes room for one more element: the capacity doubles (from 8) whenever it runs out,
        // unless the doubled buffer would not fit the script heap's budget (the add-on then grows
        // by one and refuses as it always did).
        void ReserveForOneMore(as::CScriptArray* array)
        {
            // The size, not the capacity, drives the result, so this can run before each insert:
            // when the buffer already has the room, the Reserve at the end changes nothing.
            const asUINT size = array->GetSize();
            // Below this bound the rounded size is at most 2^30, well inside asUINT. From 2^30
            // elements on, growth is left to the insert itself.
            if (size >= (1u << 30))
                return;
            // The next power of two that holds one more element: sizes 0 to 7 give 8, size 8 gives
            // bit_ceil(9) = 16, and sizes 9 to 15 give 16 again. Filling an empty array with 1000
            // elements thus reallocates 8 times (8, 16, ... 1024) instead of at each insert.
            const asUINT wanted = size < 8 ? 8u : std::bit_ceil(size + 1);
            const int typeId = array->GetElementTypeId();
            // Objects and handles take one pointer per slot in the array's buffer, whatever the
            // size of the object itself; only primitives lie in it directly, at their own size.
            const u64 elementBytes = (typeId & as::asTYPEID_MASK_OBJECT) != 0
                                         ? sizeof(void*)
                                         : u64(array->GetArrayObjectType()->GetEngine()->GetSizeOfPrimitiveType(typeId));
            // Counts the slots added, not the whole new buffer: 8 handles of 8 bytes going to 16
            // slots ask for 8 * 8 = 64 more bytes. The cast to u64 comes before the
            // multiplication, so a large array cannot wrap the product in 32 bits.
            const u64 more = u64(wanted - size) * elementBytes;
            // Giving up here is no error: nothing is raised and the insert still goes ahead, with
            // only the spare room missing. Landing exactly on the cap is allowed.
            if (ScriptHeapUsedBytes() + more > ScriptHeapCap())
                return;
            // Changes the capacity only; the size stays, and the insert that follows fills the
            // first free slot.
            array->Reserve(wanted);
        }

        // The library's count of references to a type (one per live instance of it).
        u64 ReferencesTo(const asITypeInfo* type)
        {
            // Release answers the count left after it, so the pair reads the count without
            // changing it: 3 goes to 4 and comes back as 3. AddRef has to come first, since a lone
            // Release would give away a reference that belongs to someone else.
            type->AddRef();
            return u64(type->Release());
        }

        // The library's count of references to an object of the type; 0 for objects counted by the
        // engine's own boxes, which keep no such limit.
        u64 ReferencesTo(void* object, const asITypeInfo* type)
        {
            // A null handle refers to no object, so there is nothing whose count could pass the
            // cap.
            if (object == nullptr || type == nullptr)
                return 0;
            // The flags of the type decide what the untyped pointer is cast to, so the type passed
            // in must describe the object. Each branch casts only to the interface its flag stands
            // for.
            if ((type->GetFlags() & asOBJ_SCRIPT_OBJECT) != 0)
            {
                // Script class instances have no getter for their count, so it is read with the
                // same AddRef and Release pair as for a type.
                auto* scriptObject = static_cast<asIScriptObject*>(object);
                scriptObject->AddRef();
                return u64(scriptObject->Release());
            }
            if ((type->GetFlags() & asOBJ_FUNCDEF) != 0)
            {
                // A handle to a funcdef points to a function or a delegate, which is counted
                // through asIScriptFunction.
                auto* function = static_cast<asIScriptFunction*>(object);
                function->AddRef();
                return u64(function->Release());
            }
            // The template flag alone does not tell which C++ class lies behind the pointer, so
            // the name is compared before the cast to CScriptArray. An instance such as array<int>
            // still has the plain name "array". Here the add-on offers the count directly.
            if ((type->GetFlags() & asOBJ_TEMPLATE) != 0 && std::strcmp(type->GetName(), "array") == 0)
                return u64(static_cast<CScriptArray*>(object)->GetRefCount());
            return 0;
        }

        constexpr const char* kOverObjectCap = "the array refused to grow: the scripts may hold at most 500000 objects";
        static_assert(kScriptObjectCap == 500000, "the refusal's text names the cap");
        constexpr const char* kOverReferences = "the array refused to grow: the scripts may hold at most 500000 references to one object";
        static_assert(kScriptReferenceCap == 500000, "the refusal's text names the cap");

        // True when count more elements fit the object cap: each new element of a reference type
        // (held by value) is an instance of its class, each handle to an object one more reference
        // to it (the targets, when given, are the handles the new elements copy); all the scripts'
        // objects stay under the ceiling. Raises when they do not.
        bool ElementsFit(const asITypeInfo* arrayType, u64 count, void* const* targets, u64 targetCount)
        {
            // Works on the element type only. A by-value element costs a new instance, so the
            // total of live objects and the class's own count are tested; a handle costs a
            // reference, so the objects it will point to are tested, followed by the engine's
            // total of references. A caller that gets false must return without changing the
            // array, as the script exception is already raised.
            const int subTypeId = arrayType->GetSubTypeId();
            const asITypeInfo* subType = arrayType->GetSubType();
            // Primitive elements such as those of array<int> make no objects and hold no
            // references, so any count of them passes here. A count of zero passes too, so
            // assigning an empty array is not refused even when the scripts are at the cap.
            if ((subTypeId & asTYPEID_MASK_OBJECT) == 0 || subType == nullptr || count == 0)
                return true;
            bool fits = true;
            if ((subTypeId & asTYPEID_OBJHANDLE) == 0)
            {
                // Both limits are inclusive and both must hold: the objects of the whole engine
                // against the ceiling, and the references to this one class against the cap. With
                // 400000 references to the class, 100000 more elements pass and 100001 do not.
                // Value types skip the test, as their instances are not counted objects.
                if ((subType->GetFlags() & asOBJ_REF) != 0)
                    fits = ScriptObjectsAliveIn(subType->GetEngine()) + count <= kScriptObjectCeiling && ReferencesTo(subType) + count <= kScriptObjectCap;
            }
            else
            {
                // Each target is tested as if all the new elements pointed to it, which is exact
                // for a fill with one value and an upper bound for a mixed list. Copying an array
                // of 400000 handles to one object asks for at least 400000 + 400000, past 500000,
                // so it is refused at the first target. Without targets, as for new null handles,
                // the loop does not run.
                for (u64 i = 0; fits && i < targetCount; ++i)
                    fits = ReferencesTo(targets[i], subType) + count <= kScriptObjectCap;
            }
            if (!fits)
            {
                // Returning right after the raise keeps the reference test below from raising a
                // second text for the same refusal.
                Raise(kOverObjectCap);
                return false;
            }
            // Every new element is a slot another reference may be stored in later.
            if ((subTypeId & asTYPEID_OBJHANDLE) != 0 && !ReferencesFitIn(subType->GetEngine(), count))
            {
                // Reached for null handles as well, since the count here is of slots: a sized
                // array of handles can be refused although it points to nothing yet.
                Raise(kOverReferences);
                return false;
            }
            return true;
        }

        // The handle a `const T &in` value of a handle element type carries, else null.
        void* HandleIn(const asITypeInfo* arrayType, void* value)
        {
            // For a handle element type, value is the address of the handle and not the object, so
            // one more load is needed to reach the target. For other element types the bytes are
            // not a pointer to an object, so they are left unread.
            if (value == nullptr || (arrayType->GetSubTypeId() & asTYPEID_OBJHANDLE) == 0)
                return nullptr;
            // Script values sit at 4-byte boundaries.
            void* handle = nullptr;
            // Copying bytes asks for no alignment, while reading through a void** would need the
            // full alignment of a pointer, which a slot at a 4-byte boundary need not have on a
            // 64-bit build.
            std::memcpy(&handle, value, sizeof(handle));
            return handle;
        }

        // The handles an array's elements hold (none for other element types).
        std::vector<void*> HandlesOf(const CScriptArray& array)
        {
            // The pointers are borrowed: no reference is taken, so the list is valid only while
            // the array still holds its elements. Callers use it for the check and let it go. An
            // object held by several elements appears once for each of them.
            std::vector<void*> handles;
            if ((array.GetElementTypeId() & asTYPEID_OBJHANDLE) == 0)
                return handles;
            // Reserves for the largest case; null elements are left out below, so the list can end
            // up shorter than the array.
            handles.reserve(array.GetSize());
            for (asUINT i = 0; i < array.GetSize(); ++i)
            {
                void* target = nullptr;
                // For handle elements At answers the address of the slot, so the handle is copied
                // out of it. For objects held by value it would answer the object itself, which is
                // why those arrays returned earlier.
                std::memcpy(&target, array.At(i), sizeof(target));
                if (target != nullptr)
                    handles.push_back(target);
            }
            return handles;
        }

        // Checks a single insert. A null handle is passed as zero targets, which skips the
        // per-object test, but its slot still counts towards the engine's references. The address
        // of the local target is good enough because ElementsFit uses it only during the call.
        bool OneMoreFits(as::CScriptArray* array, void* value)
        {
            void* target = HandleIn(array->GetArrayObjectType(), value);
            return ElementsFit(array->GetArrayObjectType(), 1, &target, target != nullptr ? 1 : 0);
        }

        // Checks, reserves, then inserts. With the check first, a refused insert leaves both the
        // elements and the capacity as they were. Should the reservation be skipped for lack of
        // budget, InsertLast does its own growth.
        void InsertLastGrowing(as::CScriptArray* array, void* value)
        {
            if (!OneMoreFits(array, value))
                return;
            ReserveForOneMore(array);
            array->InsertLast(value);
        }

        // An index equal to the size is an append and takes the full path. One beyond it skips
        // both the check and the reservation, so the buffer does not grow for a call that fails
        // and the only exception is the add-on's own.
        void InsertAtGrowing(as::CScriptArray* array, asUINT index, void* value)
        {
            // An index past the end leaves the array as it is (the add-on raises).
            if (index <= array->GetSize())
            {
                if (!OneMoreFits(array, value))
                    return;
                ReserveForOneMore(array);
            }
            array->InsertAt(index, value);
        }

        // The entries below make many elements at once: each checks the object cap first, so that
        // a refused one makes nothing.
        CScriptArray* FactoryOfLength(asITypeInfo* type, asUINT length)
        {
            // Elements made by length alone are default objects or null handles, so there are no
            // targets to pass. On refusal the null result goes back together with the raised
            // exception, and no array exists that would need releasing.
            if (!ElementsFit(type, length, nullptr, 0))
                return nullptr;
            return CScriptArray::Create(type, length);
        }

        // Makes an array filled with one value. For handles, all the elements point to the same
        // object, so it is the single target and the whole length is added to its count: a length
        // of 1100000 is refused whatever its count was.
        CScriptArray* FactoryOfValue(asITypeInfo* type, asUINT length, void* value)
        {
            void* target = HandleIn(type, value);
            if (!ElementsFit(type, length, &target, target != nullptr ? 1 : 0))
                return nullptr;
            return CScriptArray::Create(type, length, value);
        }

        // Only growth is checked, and only by the difference: from 100 to 150 elements asks for
        // 50. The comparison stands before the subtraction, which would wrap for a smaller length.
        // Shrinking goes straight to the add-on, so a script at the cap can still let objects go.
        void ResizeCapped(CScriptArray* array, asUINT length)
        {
            if (length > array->GetSize() && !ElementsFit(array->GetArrayObjectType(), length - array->GetSize(), nullptr, 0))
                return;
            array->Resize(length);
        }

        CScriptArray& AssignCapped(CScriptArray* array, const CScriptArray& other)
        {
            // Assigning an array to itself changes nothing, but the check below would count its
            // elements a second time and could refuse it, so it returns first.
            if (&other == array)
                return *array;
            const std::vector<void*> handles = HandlesOf(other);
            // Asks for the full size of the other array and takes nothing off for elements this
            // array already holds. On refusal the untouched array is returned, since the declared
            // opAssign has to answer a reference.
            if (!ElementsFit(array->GetArrayObjectType(), other.GetSize(), handles.data(), handles.size()))
                return *array;
            return *array = other;
        }

        void InsertArrayCapped(CScriptArray* array, asUINT index, const CScriptArray& other)
        {
            // The handles are collected before anything moves, so other may be the same array:
            // inserting an array into itself adds its present size once more. An index past the
            // end skips the check and leaves the refusal to InsertAt.
            const std::vector<void*> handles = HandlesOf(other);
            if (index <= array->GetSize() &&
                !ElementsFit(array->GetArrayObjectType(), other.GetSize(), handles.data(), handles.size()))
                return;
            array->InsertAt(index, other);
        }

        // Forwards everything to the real engine; the two inserts register the growing entries.
        class ArrayRegistrationEngine final : public as::asIScriptEngine
        {
        public:
            explicit ArrayRegistrationEngine(as::asIScriptEngine* engine) : m_engine(engine) {}

            // Tries a replacement when both the type and the declaration match, and otherwise
            // passes the call on with its arguments unchanged. The callers in the add-on see the
            // usual result codes either way.
            int RegisterObjectMethod(const char* obj, const char* declaration, const as::asSFuncPtr& funcPointer,
                                     asDWORD callConv, void* auxiliary, int compositeOffset, bool isCompositeIndirect) override
            {
                // Where the library cannot call the growing entry natively, the add-on's stays.
                int registered = -1;
                // The texts must match the add-on's own declarations character for character,
                // spaces included. One that differs is not reported: it falls through and
                // registers the add-on's function without the cap. The two insertAt overloads are
                // told apart only by their last parameter. The replacements are free functions
                // that take the array first, hence the OBJFIRST convention.
                if (std::strcmp(obj, "array<T>") == 0 && std::strcmp(declaration, "void insertLast(const T&in value)") == 0)
                    registered = m_engine->RegisterObjectMethod(obj, declaration, as::asFUNCTION(InsertLastGrowing),
                                                                as::asCALL_CDECL_OBJFIRST);
                else if (std::strcmp(obj, "array<T>") == 0 &&
                         std::strcmp(declaration, "void insertAt(uint index, const T&in value)") == 0)
                    registered = m_engine->RegisterObjectMethod(obj, declaration, as::asFUNCTION(InsertAtGrowing),
                                                                as::asCALL_CDECL_OBJFIRST);
                else if (std::strcmp(obj, "array<T>") == 0 && std::strcmp(declaration, "void resize(uint length)") == 0)
                    registered = m_engine->RegisterObjectMethod(obj, declaration, as::asFUNCTION(ResizeCapped),
                                                                as::asCALL_CDECL_OBJFIRST);
                else if (std::strcmp(obj, "array<T>") == 0 && std::strcmp(declaration, "array<T> &opAssign(const array<T>&in)") == 0)
                    registered = m_engine->RegisterObjectMethod(obj, declaration, as::asFUNCTION(AssignCapped),
                                                                as::asCALL_CDECL_OBJFIRST);
                else if (std::strcmp(obj, "array<T>") == 0 &&
                         std::strcmp(declaration, "void insertAt(uint index, const array<T>& arr)") == 0)
                    registered = m_engine->RegisterObjectMethod(obj, declaration, as::asFUNCTION(InsertArrayCapped),
                                                                as::asCALL_CDECL_OBJFIRST);
                // A result of zero or more means the replacement is in place; forwarding as well
                // would register the same declaration twice. The starting value of -1 sends
                // unmatched declarations on to the plain call.
                if (registered >= 0)
                    return registered;
                return m_engine->RegisterObjectMethod(obj, declaration, funcPointer, callConv, auxiliary, compositeOffset,
                                                      isCompositeIndirect);
            }

            // The rest of the interface, forwarded unchanged.
            int AddRef() const override { return m_engine->AddRef(); }
            // Both counting calls act on the real engine, so they never end the life of the
            // forwarder. As the class has to override each pure virtual method of the interface, a
            // library whose interface has one more needs a further forward here before this
            // compiles.
            int Release() const override { return m_engine->Release(); }
            int ShutDownAndRelease() override { return m_engine->ShutDownAndRelease(); }
            int SetEngineProperty(asEEngineProp property, asPWORD value) override
            {
                return m_engine->SetEngineProperty(property, value);
            }
            asPWORD GetEngineProperty(asEEngineProp property) const override { return m_engine->GetEngineProperty(property); }
            int SetMessageCallback(const as::asSFuncPtr& callback, void* obj, asDWORD callConv) override
            {
                return m_engine->SetMessageCallback(callback, obj, callConv);
            }
            int ClearMessageCallback() override { return m_engine->ClearMessageCallback(); }
            int WriteMessage(const char* section, int row, int col, asEMsgType type, const char* message) override
            {
                return m_engine->WriteMessage(section, row, col, type, message);
            }
            int SetJITCompiler(asIJITCompiler* compiler) override { return m_engine->SetJITCompiler(compiler); }
            asIJITCompiler* GetJITCompiler() const override { return m_engine->GetJITCompiler(); }
            int RegisterGlobalFunction(const char* declaration, const as::asSFuncPtr& funcPointer, asDWORD callConv,
                                       void* auxiliary) override
            {
                return m_engine->RegisterGlobalFunction(declaration, funcPointer, callConv, auxiliary);
            }
            asUINT GetGlobalFunctionCount() const override { return m_engine->GetGlobalFunctionCount(); }
            asIScriptFunction* GetGlobalFunctionByIndex(asUINT index) const override
            {
                return m_engine->GetGlobalFunctionByIndex(index);
            }
            asIScriptFunction* GetGlobalFunctionByDecl(const char* declaration) const override
            {
                return m_engine->GetGlobalFunctionByDecl(declaration);
            }
            int RegisterGlobalProperty(const char* declaration, void* pointer) override
            {
                return m_engine->RegisterGlobalProperty(declaration, pointer);
            }
            asUINT GetGlobalPropertyCount() const override { return m_engine->GetGlobalPropertyCount(); }
            int GetGlobalPropertyByIndex(asUINT index, const char** name, const char** nameSpace, int* typeId, bool* isConst,
                                         const char** configGroup, void** pointer, asDWORD* accessMask) const override
            {
                return m_engine->GetGlobalPropertyByIndex(index, name, nameSpace, typeId, isConst, configGroup, pointer,
                                                          accessMask);
            }
            int GetGlobalPropertyIndexByName(const char* name) const override
            {
                return m_engine->GetGlobalPropertyIndexByName(name);
            }
            int GetGlobalPropertyIndexByDecl(const char* decl) const override
            {
                return m_engine->GetGlobalPropertyIndexByDecl(decl);
            }
            int RegisterObjectType(const char* obj, int byteSize, asDWORD flags) override
            {
                return m_engine->RegisterObjectType(obj, byteSize, flags);
            }
            int RegisterObjectProperty(const char* obj, const char* declaration, int byteOffset, int compositeOffset,
                                       bool isCompositeIndirect) override
            {
                return m_engine->RegisterObjectProperty(obj, declaration, byteOffset, compositeOffset, isCompositeIndirect);
            }
            int RegisterObjectBehaviour(const char* obj, asEBehaviours behaviour, const char* declaration,
                                        const as::asSFuncPtr& funcPointer, asDWORD callConv, void* auxiliary, int compositeOffset,
                                        bool isCompositeIndirect) override
            {
                int registered = -1;
                // Only the two factories that take a length are rerouted; the list factory and the
                // other behaviours keep the add-on's functions. Factories have no object to pass,
                // so plain CDECL is used, and the int&in of the declaration is the hidden
                // parameter that arrives as the array's type.
                if (std::strcmp(obj, "array<T>") == 0 && behaviour == asBEHAVE_FACTORY &&
                    std::strcmp(declaration, "array<T>@ f(int&in, uint length) explicit") == 0)
                    registered = m_engine->RegisterObjectBehaviour(obj, behaviour, declaration, as::asFUNCTION(FactoryOfLength),
                                                                   as::asCALL_CDECL);
                else if (std::strcmp(obj, "array<T>") == 0 && behaviour == asBEHAVE_FACTORY &&
                         std::strcmp(declaration, "array<T>@ f(int&in, uint length, const T &in value)") == 0)
                    registered = m_engine->RegisterObjectBehaviour(obj, behaviour, declaration, as::asFUNCTION(FactoryOfValue),
                                                                   as::asCALL_CDECL);
                // As with the methods, a replacement that registered must not be followed by the
                // add-on's own factory of the same declaration.
                if (registered >= 0)
                    return registered;
                return m_engine->RegisterObjectBehaviour(obj, behaviour, declaration, funcPointer, callConv, auxiliary,
                                                         compositeOffset, isCompositeIndirect);
            }
            int RegisterInterface(const char* name) override { return m_engine->RegisterInterface(name); }
            int RegisterInterfaceMethod(const char* intf, const char* declaration) override
            {
                return m_engine->RegisterInterfaceMethod(intf, declaration);
            }
            asUINT GetObjectTypeCount() const override { return m_engine->GetObjectTypeCount(); }
            asITypeInfo* GetObjectTypeByIndex(asUINT index) const override { return m_engine->GetObjectTypeByIndex(index); }
            int RegisterStringFactory(const char* datatype, asIStringFactory* factory) override
            {
                return m_engine->RegisterStringFactory(datatype, factory);
            }
            int GetStringFactoryReturnTypeId(asDWORD* flags) const override
            {
                return m_engine->GetStringFactoryReturnTypeId(flags);
            }
            // The add-on calls this when it is asked to be the default array, so the T[] form is
            // set on the real engine.
            int RegisterDefaultArrayType(const char* type) override { return m_engine->RegisterDefaultArrayType(type); }
            int GetDefaultArrayTypeId() const override { return m_engine->GetDefaultArrayTypeId(); }
            int RegisterEnum(const char* type) override { return m_engine->RegisterEnum(type); }
            int RegisterEnumValue(const char* type, const char* name, int value) override
            {
                return m_engine->RegisterEnumValue(type, name, value);
            }
            asUINT GetEnumCount() const override { return m_engine->GetEnumCount(); }
            asITypeInfo* GetEnumByIndex(asUINT index) const override { return m_engine->GetEnumByIndex(index); }
            int RegisterFuncdef(const char* decl) override { return m_engine->RegisterFuncdef(decl); }
            asUINT GetFuncdefCount() const override { return m_engine->GetFuncdefCount(); }
            asITypeInfo* GetFuncdefByIndex(asUINT index) const override { return m_engine->GetFuncdefByIndex(index); }
            int RegisterTypedef(const char* type, const char* decl) override { return m_engine->RegisterTypedef(type, decl); }
            asUINT GetTypedefCount() const override { return m_engine->GetTypedefCount(); }
            asITypeInfo* GetTypedefByIndex(asUINT index) const override { return m_engine->GetTypedefByIndex(index); }
            int BeginConfigGroup(const char* groupName) override { return m_engine->BeginConfigGroup(groupName); }
            int EndConfigGroup() override { return m_engine->EndConfigGroup(); }
            int RemoveConfigGroup(const char* groupName) override { return m_engine->RemoveConfigGroup(groupName); }
            asDWORD SetDefaultAccessMask(asDWORD defaultMask) override { return m_engine->SetDefaultAccessMask(defaultMask); }
            int SetDefaultNamespace(const char* nameSpace) override { return m_engine->SetDefaultNamespace(nameSpace); }
            const char* GetDefaultNamespace() const override { return m_engine->GetDefaultNamespace(); }
            asIScriptModule* GetModule(const char* module, asEGMFlags flag) override { return m_engine->GetModule(module, flag); }
            int DiscardModule(const char* module) override { return m_engine->DiscardModule(module); }
            asUINT GetModuleCount() const override { return m_engine->GetModuleCount(); }
            asIScriptModule* GetModuleByIndex(asUINT index) const override { return m_engine->GetModuleByIndex(index); }
            asIScriptFunction* GetFunctionById(int funcId) const override { return m_engine->GetFunctionById(funcId); }
            int GetTypeIdByDecl(const char* decl) const override { return m_engine->GetTypeIdByDecl(decl); }
            const char* GetTypeDeclaration(int typeId, bool includeNamespace) const override
            {
                return m_engine->GetTypeDeclaration(typeId, includeNamespace);
            }
            int GetSizeOfPrimitiveType(int typeId) const override { return m_engine->GetSizeOfPrimitiveType(typeId); }
            asITypeInfo* GetTypeInfoById(int typeId) const override { return m_engine->GetTypeInfoById(typeId); }
            asITypeInfo* GetTypeInfoByName(const char* name) const override { return m_engine->GetTypeInfoByName(name); }
            asITypeInfo* GetTypeInfoByDecl(const char* decl) const override { return m_engine->GetTypeInfoByDecl(decl); }
            asIScriptContext* CreateContext() override { return m_engine->CreateContext(); }
            void* CreateScriptObject(const asITypeInfo* type) override { return m_engine->CreateScriptObject(type); }
            void* CreateScriptObjectCopy(void* obj, const asITypeInfo* type) override
            {
                return m_engine->CreateScriptObjectCopy(obj, type);
            }
            void* CreateUninitializedScriptObject(const asITypeInfo* type) override
            {
                return m_engine->CreateUninitializedScriptObject(type);
            }
            asIScriptFunction* CreateDelegate(asIScriptFunction* func, void* obj) override
            {
                return m_engine->CreateDelegate(func, obj);
            }
            int AssignScriptObject(void* dstObj, void* srcObj, const asITypeInfo* type) override
            {
                return m_engine->AssignScriptObject(dstObj, srcObj, type);
            }
            void ReleaseScriptObject(void* obj, const asITypeInfo* type) override { m_engine->ReleaseScriptObject(obj, type); }
            void AddRefScriptObject(void* obj, const asITypeInfo* type) override { m_engine->AddRefScriptObject(obj, type); }
            int RefCastObject(void* obj, asITypeInfo* fromType, asITypeInfo* toType, void** newPtr,
                              bool useOnlyImplicitCast) override
            {
                return m_engine->RefCastObject(obj, fromType, toType, newPtr, useOnlyImplicitCast);
            }
            asILockableSharedBool* GetWeakRefFlagOfScriptObject(void* obj, const asITypeInfo* type) const override
            {
                return m_engine->GetWeakRefFlagOfScriptObject(obj, type);
            }
            asIScriptContext* RequestContext() override { return m_engine->RequestContext(); }
            void ReturnContext(asIScriptContext* ctx) override { m_engine->ReturnContext(ctx); }
            int SetContextCallbacks(asREQUESTCONTEXTFUNC_t requestCtx, asRETURNCONTEXTFUNC_t returnCtx, void* param) override
            {
                return m_engine->SetContextCallbacks(requestCtx, returnCtx, param);
            }
            asETokenClass ParseToken(const char* string, size_t stringLength, asUINT* tokenLength) const override
            {
                return m_engine->ParseToken(string, stringLength, tokenLength);
            }
            int GarbageCollect(asDWORD flags, asUINT numIterations) override
            {
                return m_engine->GarbageCollect(flags, numIterations);
            }
            void GetGCStatistics(asUINT* currentSize, asUINT* totalDestroyed, asUINT* totalDetected, asUINT* newObjects,
                                 asUINT* totalNewDestroyed) const override
            {
                m_engine->GetGCStatistics(currentSize, totalDestroyed, totalDetected, newObjects, totalNewDestroyed);
            }
            int NotifyGarbageCollectorOfNewObject(void* obj, asITypeInfo* type) override
            {
                return m_engine->NotifyGarbageCollectorOfNewObject(obj, type);
            }
            int GetObjectInGC(asUINT idx, asUINT* seqNbr, void** obj, asITypeInfo** type) override
            {
                return m_engine->GetObjectInGC(idx, seqNbr, obj, type);
            }
            void GCEnumCallback(void* reference) override { m_engine->GCEnumCallback(reference); }
            void ForwardGCEnumReferences(void* ref, asITypeInfo* type) override { m_engine->ForwardGCEnumReferences(ref, type); }
            void ForwardGCReleaseReferences(void* ref, asITypeInfo* type) override
            {
                m_engine->ForwardGCReleaseReferences(ref, type);
            }
            void SetCircularRefDetectedCallback(asCIRCULARREFFUNC_t callback, void* param) override
            {
                m_engine->SetCircularRefDetectedCallback(callback, param);
            }
            void* SetUserData(void* data, asPWORD type) override { return m_engine->SetUserData(data, type); }
            void* GetUserData(asPWORD type) const override { return m_engine->GetUserData(type); }
            void SetEngineUserDataCleanupCallback(asCLEANENGINEFUNC_t callback, asPWORD type) override
            {
                m_engine->SetEngineUserDataCleanupCallback(callback, type);
            }
            void SetModuleUserDataCleanupCallback(asCLEANMODULEFUNC_t callback, asPWORD type) override
            {
                m_engine->SetModuleUserDataCleanupCallback(callback, type);
            }
            void SetContextUserDataCleanupCallback(asCLEANCONTEXTFUNC_t callback, asPWORD type) override
            {
                m_engine->SetContextUserDataCleanupCallback(callback, type);
            }
            void SetFunctionUserDataCleanupCallback(asCLEANFUNCTIONFUNC_t callback, asPWORD type) override
            {
                m_engine->SetFunctionUserDataCleanupCallback(callback, type);
            }
            // The add-on installs the cleanup of its per-type cache through this call. Because it
            // goes to the real engine, the callback still runs there long after the forwarder is
            // gone.
            void SetTypeInfoUserDataCleanupCallback(asCLEANTYPEINFOFUNC_t callback, asPWORD type) override
            {
                m_engine->SetTypeInfoUserDataCleanupCallback(callback, type);
            }
            void SetScriptObjectUserDataCleanupCallback(asCLEANSCRIPTOBJECTFUNC_t callback, asPWORD type) override
            {
                m_engine->SetScriptObjectUserDataCleanupCallback(callback, type);
            }
            int SetTranslateAppExceptionCallback(as::asSFuncPtr callback, void* param, int callConv) override
            {
                return m_engine->SetTranslateAppExceptionCallback(callback, param, callConv);
            }

        private:
            // Held without a reference of its own, so the engine must outlive this object.
            as::asIScriptEngine* m_engine;
        };
    } // namespace

    // Has to run before anything that names an array type is registered or compiled on the engine,
    // and once per engine, since the type can be registered only once.
    void RegisterGrowingArray(as::asIScriptEngine* engine)
    {
        // A local is enough: the engine stores the function pointers and not the object that
        // passed them on. The types belong to the real engine, so a later GetEngine on one of them
        // answers that engine and not this wrapper.
        ArrayRegistrationEngine forwarding(engine);
        // The second argument makes this the default array type, so scripts may write int[] as
        // well as array<int>.
        as::RegisterScriptArray(&forwarding, true);
    }
} // namespace script::angel
