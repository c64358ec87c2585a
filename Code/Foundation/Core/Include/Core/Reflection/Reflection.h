#pragma once
// The reflection builder: one short block beside each type declares its properties, methods,
// operators, constructors, constants and attributes; the builder generates the accessor and invoke
// functions and finishes a TypeInfo whose lists live for the rest of the process.
//
//   class Sprite : public core::Object
//   {
//       CORE_REFLECTED_OBJECT(Sprite, "rtti::render")
//       ...
//   };
//   void Sprite::DescribeType(core::TypeBuilder<Sprite>& type)
//   {
//       type.Base<core::Object>().Property<&Sprite::m_tint>("tint").Method<&Sprite::Flip>("Flip", "axis");
//   }
//
// Value types and enums are described once by their module's registration function through
// DescribeValueType and DescribeEnum, which overwrite the type's canonical record in place.
//
// Types whose accessors or invokers are written by hand (component storages, GUI tables) add
// filled records with PropertyEntry and MethodEntry instead. The adapters the builder generates
// live in Core/Reflection/Detail/Adapters.h.

#include "Core/Containers/Array.h"
#include "Core/Reflection/Detail/Adapters.h"
#include "Core/Reflection/TypeRegistry.h"
#include "Core/Reflection/Variant.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

// Declares a reflected object class: its record's name and namespace, its describing function
// (to be defined beside the class) and the GetType override. Leaves the access at public.
#define CORE_REFLECTED_OBJECT(Class, NameSpace)                                                                   \
public:                                                                                                          \
    static constexpr const char* kReflectedName = #Class;                                                        \
    static constexpr const char* kReflectedNamespace = NameSpace;                                                \
    static void DescribeType(::core::TypeBuilder<Class>& type);                                                  \
    const ::core::TypeInfo* GetType() const override { return ::core::TypeInfoOf<Class>(); }

namespace core
{
    // The type data a builder fills and Finish moves into storage that lives for the process.
    struct TypeData
    {
        Array<PropertyInfo> properties;
        Array<Array<Attribute>> propertyAttributes; // entry i: the attributes of property i
        Array<MethodInfo> methods;
        Array<Attribute> attributes;
        Array<NamedValue> constants;
        Array<ConstructorInfo> constructors;
        Array<Array<ParamInfo>> ownedParams; // named parameter lists that methods and constructors use
        TypeInfo info;
    };

    // The creator table of an object class T: makes a T with MakeRef.
    template <class T>
    const TypeCreator* CreatorOf()
    {
        return &detail::kCreator<T>;
    }

    // Declares the record of T step by step; every step returns the builder.
    template <class T>
    class TypeBuilder
    {
    public:
        TypeBuilder(const char* name_, const char* nameSpace_) : name(name_), nameSpace(nameSpace_) {}
        TypeBuilder(const TypeBuilder&) = delete;
        TypeBuilder& operator=(const TypeBuilder&) = delete;

        // The base type.
        template <class B>
        TypeBuilder& Base()
        {
            static_assert(std::is_base_of_v<B, T>, "the base type of a record is a base class of the type");
            base = TypeInfoOf<B>();
            return *this;
        }

        // The serialized form's current version, the lowest one still read, and whether versions in
        // between are accepted.
        TypeBuilder& DataVersion(u32 current, u32 minimum, bool acceptsOlder)
        {
            dataVersion = current;
            minDataVersion = minimum;
            acceptsOlderData = acceptsOlder;
            return *this;
        }

        // How reflection creates an object of the type (see CreatorOf).
        TypeBuilder& Creator(const TypeCreator* typeCreator)
        {
            creator = typeCreator;
            return *this;
        }

        // A data member: Property<&T::m_speed>("speed"). flags: kPropertyReadOnly, kPropertyCollection.
        template <auto Member>
        TypeBuilder& Property(const char* propertyName, u32 flags = 0)
        {
            using Access = detail::MemberAccess<T, Member>;
            m_data.properties.PushBack(PropertyInfo{propertyName, TypeInfoOf<typename Access::M>(), flags, &Access::Get,
                                                    &Access::Set, &Access::Address, nullptr, 0});
            return *this;
        }

        // A property served by a getter (member or free function of const T&) and a setter (member or
        // free function of T&, or nullptr for none).
        template <auto Getter, auto Setter>
        TypeBuilder& Property(const char* propertyName, u32 flags = 0)
        {
            using Access = detail::AccessorAccess<T, Getter, Setter>;
            if constexpr (std::is_null_pointer_v<decltype(Setter)>)
                flags |= kPropertyReadOnly;
            m_data.properties.PushBack(PropertyInfo{propertyName, TypeInfoOf<typename Access::M>(), flags, &Access::Get,
                                                    &Access::Set, nullptr, nullptr, 0});
            return *this;
        }

        // A property from a filled entry (hand-written accessors, as a component storage serves
        // its components): name, value type, flags, get and set, and the address accessor or null.
        // Its attributes come from Attribute() steps as for any other property. An entry without a
        // name or a getter is refused.
        TypeBuilder& PropertyEntry(const PropertyInfo& entry)
        {
            if (!CORE_CHECK(entry.name != nullptr && entry.Get != nullptr && "a property entry has a name and a getter"))
                return *this;
            PropertyInfo property = entry;
            property.attributes = nullptr;
            property.attributeCount = 0;
            m_data.properties.PushBack(property);
            return *this;
        }

        // A method from a filled entry with a hand-written invoker: name, result type, isStatic, the
        // second flag byte, overloaded name and operator kind come from the entry, the parameters
        // from params, copied into storage the builder owns (the entry's own list is ignored).
        TypeBuilder& MethodEntry(const MethodInfo& entry, Span<const ParamInfo> params)
        {
            if (!CORE_CHECK(entry.name != nullptr && entry.Invoke != nullptr && "a method entry has a name and an invoker"))
                return *this;
            MethodInfo method = entry;
            Span<const ParamInfo> owned = OwnedParams(params);
            method.params = owned.Data();
            method.paramCount = static_cast<u32>(owned.Size());
            m_data.methods.PushBack(method);
            return *this;
        }

        // Declares parameter index of the last method as the record type gives (a Variant parameter
        // that stands for a node, say); the method's list becomes the builder's own copy first.
        TypeBuilder& ParameterType(u32 index, const TypeInfo* (*type)())
        {
            if (!CORE_CHECK(m_data.methods.Size() > 0 && "ParameterType() must follow a Method()"))
                return *this;
            MethodInfo& method = m_data.methods[m_data.methods.Size() - 1];
            if (!CORE_CHECK(index < method.paramCount && "ParameterType() names one of the method's parameters"))
                return *this;
            bool owned = m_data.ownedParams.Size() > 0 &&
                         m_data.ownedParams[m_data.ownedParams.Size() - 1].Data() == method.params;
            if (!owned)
                method.params = OwnedParams(Span<const ParamInfo>(method.params, method.paramCount)).Data();
            m_data.ownedParams[m_data.ownedParams.Size() - 1][index].type = type;
            // The typed entry knows the native parameter types only.
            method.InvokeNumbers = nullptr;
            return *this;
        }

        // An attribute of the most recently added property; dropped when there is none yet.
        template <class V>
        TypeBuilder& Attribute(const char* attributeName, V&& value)
        {
            usize count = m_data.properties.Size();
            if (count == 0)
                return *this;
            while (m_data.propertyAttributes.Size() < count)
                m_data.propertyAttributes.EmplaceBack();
            m_data.propertyAttributes[count - 1].PushBack(
                core::Attribute{attributeName, Variant(std::forward<V>(value))});
            return *this;
        }

        // An attribute of the type itself.
        template <class V>
        TypeBuilder& TypeAttribute(const char* attributeName, V&& value)
        {
            m_data.attributes.PushBack(core::Attribute{attributeName, Variant(std::forward<V>(value))});
            return *this;
        }

        // A method: Method<&T::Jump>("Jump", "height") or Method<&Free>("Add", "a", "b"). Member
        // functions are instance methods, free functions and captureless lambdas static ones. A
        // function returning a Variant names its declared result type: Method<&Of, Sprite>("of").
        // Parameter names are all given or none.
        template <auto F, class Declared = void, class... Names>
        TypeBuilder& Method(const char* methodName, Names... parameterNames)
        {
            using Traits = detail::CallableTraits<decltype(F)>;
            using Params = detail::StaticParams<typename Traits::Params>;
            using Adapter = detail::MethodAdapter<T, F, Declared>;
            static_assert(sizeof...(Names) == 0 || sizeof...(Names) == Params::kCount,
                          "name every parameter or none");
            MethodInfo method{};
            method.name = methodName;
            method.resultType = Adapter::ResultType();
            Span<const ParamInfo> params = NamedParams(Params::Get(), parameterNames...);
            method.params = params.Data();
            method.paramCount = static_cast<u32>(params.Size());
            method.isStatic = !Traits::kMember;
            method.extraFlag = Traits::kMember && Traits::kConst ? 1 : 0;
            method.Invoke = &Adapter::Invoke;
            method.overloadedName = nullptr;
            method.operatorKind = OperatorKind::None;
            if constexpr (Adapter::kNumbersOnly)
                method.InvokeNumbers = &Adapter::InvokeNumbers;
            m_data.methods.PushBack(method);
            return *this;
        }

        // The name scripts see for the last method.
        TypeBuilder& OverloadedName(const char* scriptName)
        {
            if (!CORE_CHECK(m_data.methods.Size() > 0 && "OverloadedName() must follow a Method()"))
                return *this;
            m_data.methods[m_data.methods.Size() - 1].overloadedName = scriptName;
            return *this;
        }

        // The operator the last method stands for; it must be static (left operand first).
        TypeBuilder& Operator(OperatorKind kind)
        {
            if (!CORE_CHECK(m_data.methods.Size() > 0 && "Operator() must follow a Method()"))
                return *this;
            if (!CORE_CHECK(m_data.methods[m_data.methods.Size() - 1].isStatic &&
                            "an operator is a static whose first parameter is the left operand"))
                return *this;
            m_data.methods[m_data.methods.Size() - 1].operatorKind = kind;
            return *this;
        }

        // A constructor from P...: Constructor<f32, f32>("x", "y").
        template <class... P, class... Names>
        TypeBuilder& Constructor(Names... parameterNames)
        {
            static_assert(sizeof...(Names) == 0 || sizeof...(Names) == sizeof...(P), "name every parameter or none");
            Span<const ParamInfo> params = NamedParams(StaticParamList<P...>(), parameterNames...);
            m_data.constructors.PushBack(ConstructorInfo{params.Data(), static_cast<u32>(params.Size()),
                                                         &detail::ConstructorAdapter<T, P...>::Invoke});
            return *this;
        }

        // A constructor from a filled entry: for object types made behind a counted reference,
        // whose Invoke checks its own arguments.
        TypeBuilder& ConstructorEntry(const ConstructorInfo& entry)
        {
            m_data.constructors.PushBack(entry);
            return *this;
        }

        // A constructor served by a free function returning T: ConstructorFunction<&GuidFromText>("text").
        template <auto Make, class... Names>
        TypeBuilder& ConstructorFunction(Names... parameterNames)
        {
            using Params = detail::StaticParams<typename detail::CallableTraits<decltype(Make)>::Params>;
            static_assert(sizeof...(Names) == 0 || sizeof...(Names) == Params::kCount, "name every parameter or none");
            Span<const ParamInfo> params = NamedParams(Params::Get(), parameterNames...);
            m_data.constructors.PushBack(ConstructorInfo{params.Data(), static_cast<u32>(params.Size()),
                                                         &detail::MakerAdapter<T, Make>::Invoke});
            return *this;
        }

        // A named constant of the type (or of another type, such as float).
        template <class V>
        TypeBuilder& Constant(const char* constantName, V&& value)
        {
            using D = std::decay_t<V>;
            m_data.constants.PushBack(NamedValue{constantName, TypeInfoOf<D>(), Variant(std::forward<V>(value))});
            return *this;
        }

        // The scene's component step: marks the type as a component and appends the static methods
        // "of" (Services<T>::Of(Entity) -> Variant designating the entity's component, declared as T),
        // "addTo" (Services<T>::AddTo(Entity) -> the added component as "of" answers it, declared as
        // T) and "removeFrom" (Services<T>::RemoveFrom(Entity)).
        template <template <class> class Services>
        TypeBuilder& Component()
        {
            isComponent = true;
            Method<&Services<T>::Of, T>("of");
            Method<&Services<T>::AddTo, T>("addTo");
            Method<&Services<T>::RemoveFrom>("removeFrom");
            return *this;
        }

        // Turns the type data into the finished record and moves it into destination (storage that
        // lives for the process); the builder's own data is empty afterwards.
        void Finish(TypeData& destination)
        {
            TypeInfo& info = m_data.info;
            info = TypeInfo();
            info.id = TypeId(nameSpace, name);
            info.name = name;
            info.nameSpace = nameSpace;
            info.base = base;
            info.dataVersion = dataVersion;
            info.size = static_cast<u32>(sizeof(T));
            info.alignment = static_cast<u32>(alignof(T));
            info.isTriviallyCopyable = std::is_trivially_copyable_v<T>;
            info.creator = creator;
            info.minDataVersion = minDataVersion;
            info.acceptsOlderData = acceptsOlderData;
            info.isComponent = isComponent;
            if constexpr (!std::is_base_of_v<RefCounted, T> && std::is_copy_constructible_v<T>)
                info.ops = TypeOpsOf<T>();
            while (m_data.propertyAttributes.Size() < m_data.properties.Size())
                m_data.propertyAttributes.EmplaceBack();
            for (usize i = 0; i < m_data.properties.Size(); ++i)
            {
                m_data.properties[i].attributes = m_data.propertyAttributes[i].Data();
                m_data.properties[i].attributeCount = static_cast<u32>(m_data.propertyAttributes[i].Size());
            }
            info.properties = m_data.properties.Data();
            info.propertyCount = static_cast<u32>(m_data.properties.Size());
            info.methods = m_data.methods.Data();
            info.methodCount = static_cast<u32>(m_data.methods.Size());
            info.attributes = m_data.attributes.Data();
            info.attributeCount = static_cast<u32>(m_data.attributes.Size());
            info.constants = m_data.constants.Data();
            info.constantCount = static_cast<u32>(m_data.constants.Size());
            info.constructors = m_data.constructors.Data();
            info.constructorCount = static_cast<u32>(m_data.constructors.Size());
            destination = std::move(m_data);
        }

        const char* name;
        const char* nameSpace;
        const TypeInfo* base = nullptr;
        u32 dataVersion = 0;
        u32 minDataVersion = 0;
        bool acceptsOlderData = false;
        bool isComponent = false;
        TypeData m_data;
        const TypeCreator* creator = nullptr;

    private:
        // The static list itself without names; with names, an owned copy that carries them.
        template <class... Names>
        Span<const ParamInfo> NamedParams(Span<const ParamInfo> list, Names... parameterNames)
        {
            if constexpr (sizeof...(Names) == 0)
                return list;
            else
            {
                const char* given[] = {parameterNames...};
                Array<ParamInfo>& owned = m_data.ownedParams.EmplaceBack();
                owned.Reserve(sizeof...(Names));
                for (usize i = 0; i < sizeof...(Names); ++i)
                    owned.PushBack(ParamInfo{list[i].type, given[i]});
                return Span<const ParamInfo>(owned.Data(), owned.Size());
            }
        }
        // A copy of list in storage the builder owns (empty stays empty, with no storage).
        Span<const ParamInfo> OwnedParams(Span<const ParamInfo> list)
        {
            if (list.Size() == 0)
                return Span<const ParamInfo>();
            Array<ParamInfo>& owned = m_data.ownedParams.EmplaceBack();
            owned.Reserve(list.Size());
            for (const ParamInfo& param : list)
                owned.PushBack(param);
            return Span<const ParamInfo>(owned.Data(), owned.Size());
        }
    };

    // Declares the enumerators of an enum, in order.
    class EnumBuilder
    {
    public:
        EnumBuilder(const char* name_, const char* nameSpace_) : name(name_), nameSpace(nameSpace_) {}

        template <class E>
            requires(std::is_enum_v<E> || std::is_integral_v<E>)
        EnumBuilder& Value(const char* valueName, E value)
        {
            values.PushBack(EnumValue{valueName, static_cast<i64>(value)});
            return *this;
        }

        const char* name;
        const char* nameSpace;
        Array<EnumValue> values;
    };

    namespace detail
    {
        // Storage for a T that is made on first use and never destroyed: records and the lists they
        // point into stay readable while other statics are destroyed at exit (a slot copy of a value
        // record shares its lists, and destructors of other statics may still ask for types).
        template <class T, class Tag>
        T& ImmortalStorage()
        {
            alignas(T) static unsigned char bytes[sizeof(T)];
            static T* const object = new (bytes) T();
            return *object;
        }

        template <class T>
        TypeInfo* DescribedObjectRecord()
        {
            static TypeInfo* const record = [] {
                TypeData& data = ImmortalStorage<TypeData, T>();
                TypeBuilder<T> builder(T::kReflectedName, T::kReflectedNamespace);
                T::DescribeType(builder);
                builder.Finish(data);
                return &data.info;
            }();
            return record;
        }

        template <class T>
        struct ValueRecordTag
        {
        };
        template <class E>
        struct EnumValuesTag
        {
        };
    } // namespace detail

    // Describes the value type T once per process: runs describe on a builder and copies the
    // finished record over T's canonical record, so that pointers taken earlier see the description.
    template <class T>
    const TypeInfo* DescribeValueType(const char* nameSpace, const char* name, void (*describe)(TypeBuilder<T>&))
    {
        static const TypeInfo* const record = [&] {
            TypeData& data = detail::ImmortalStorage<TypeData, detail::ValueRecordTag<T>>();
            TypeBuilder<T> builder(name, nameSpace);
            describe(builder);
            builder.Finish(data);
            TypeInfo* canonical = detail::CanonicalRecord<T>();
            *canonical = data.info;
            return canonical;
        }();
        return record;
    }

    // Describes the enum E once per process: its id, name, namespace and enumerators.
    template <class E>
    const TypeInfo* DescribeEnum(const char* nameSpace, const char* name, void (*describe)(EnumBuilder&))
    {
        static_assert(std::is_enum_v<E>);
        static const TypeInfo* const record = [&] {
            Array<EnumValue>& values = detail::ImmortalStorage<Array<EnumValue>, detail::EnumValuesTag<E>>();
            EnumBuilder builder(name, nameSpace);
            describe(builder);
            values = std::move(builder.values);
            TypeInfo* canonical = detail::CanonicalRecord<E>();
            canonical->name = name;
            canonical->nameSpace = nameSpace;
            canonical->id = TypeId(nameSpace, name);
            canonical->enumValues = values.Data();
            canonical->enumValueCount = static_cast<u32>(values.Size());
            return canonical;
        }();
        return record;
    }

    // Attaches the element operations of an array of values E to Array<E>'s canonical record and
    // answers that record.
    template <class E>
    const TypeInfo* DescribeArrayElements()
    {
        detail::CanonicalRecord<Array<E>>()->elements = detail::ArrayElements<E>::Table();
        return TypeInfoOf<Array<E>>();
    }

    // Registers T's record (TypeInfoOf<T>, the roots' static records included) under ownerId.
    template <class T>
    void RegisterType(u64 ownerId)
    {
        TypeRegistry::Get().Register(const_cast<TypeInfo*>(TypeInfoOf<T>()), ownerId);
    }

    // Adds the read-only property name, computed by Getter from a const T& and declared as Declared,
    // to the already described record of T. False when T is not described yet, when another property
    // has that name, or when this instantiation already extended a type under another name.
    template <auto Getter, class Declared>
    bool ExtendProperty(const char* name)
    {
        using Traits = detail::CallableTraits<decltype(Getter)>;
        using Params = typename Traits::Params;
        static_assert(!Traits::kMember, "the getter is a free function of the owner");
        using T = typename detail::FirstOwner<Params>::Type;
        struct Access
        {
            static void Get(Variant& out, ObjectRef owner)
            {
                if constexpr (std::is_same_v<detail::Bare<decltype(Getter(std::declval<const T&>()))>, Variant>)
                    out = Getter(*static_cast<const T*>(owner.object));
                else
                    out = Variant(Getter(*static_cast<const T*>(owner.object)));
            }
            static ErrorCode Set(ObjectRef, const Variant&) { return ErrorCode::NotSupported; }
        };
        TypeInfo* target = detail::CanonicalRecord<T>();
        if (!detail::DescribedObject<T> && target->id == detail::NativeSignature<T>())
            return false;
        for (u32 i = 0; i < target->propertyCount; ++i)
        {
            if (std::strcmp(target->properties[i].name, name) == 0)
                return target->properties[i].Get == &Access::Get;
        }
        static bool extended = false;
        if (extended)
            return false;
        static Array<PropertyInfo> properties;
        for (u32 i = 0; i < target->propertyCount; ++i)
            properties.PushBack(target->properties[i]);
        properties.PushBack(PropertyInfo{name, TypeInfoOf<Declared>(), kPropertyReadOnly, &Access::Get, &Access::Set,
                                         nullptr, nullptr, 0});
        target->properties = properties.Data();
        target->propertyCount = static_cast<u32>(properties.Size());
        extended = true;
        return true;
    }
} // namespace core
