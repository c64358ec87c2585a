#pragma once
// ErrorCode and Result: how fallible engine calls return a value or an error.

#include "Core/Base.h"

#include <new>
#include <type_traits>
#include <utility>

namespace core
{
    // Error codes shared by every module; 0 is success.
    enum class ErrorCode : i32
    {
        Ok = 0,
        Unknown = 1,
        InvalidArgument = 2,
        OutOfRange = 3,
        OutOfMemory = 4,
        NotFound = 5,
        NotSupported = 6,
        AlreadyExists = 7,
        Internal = 8,
    };

    // The code's name ("NotFound"); "Unknown" for values outside the enumeration.
    const char* ErrorCodeName(ErrorCode code);

    // A value of T or an error of E. Only the live side is constructed.
    template <class T, class E = ErrorCode>
    class Result
    {
        static_assert(!std::is_same_v<std::remove_cv_t<T>, std::remove_cv_t<E>>, "Result needs distinct value and error types");

    public:
        Result(const T& value) : m_hasValue(true) { new (&m_value) T(value); }
        Result(T&& value) : m_hasValue(true) { new (&m_value) T(std::move(value)); }
        Result(const E& error) : m_hasValue(false) { new (&m_error) E(error); }
        Result(E&& error) : m_hasValue(false) { new (&m_error) E(std::move(error)); }
        template <class U>
            requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::remove_cvref_t<U>, T> &&
                     !std::is_same_v<std::remove_cvref_t<U>, E> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
                     !std::is_constructible_v<E, U &&>)
        Result(U&& value) : m_hasValue(true)
        {
            new (&m_value) T(std::forward<U>(value));
        }

        Result(const Result& other) : m_hasValue(other.m_hasValue)
        {
            if (m_hasValue)
                new (&m_value) T(other.m_value);
            else
                new (&m_error) E(other.m_error);
        }
        Result(Result&& other) noexcept : m_hasValue(other.m_hasValue)
        {
            if (m_hasValue)
                new (&m_value) T(std::move(other.m_value));
            else
                new (&m_error) E(std::move(other.m_error));
        }
        Result& operator=(const Result& other)
        {
            if (this != &other)
            {
                Destroy();
                new (this) Result(other);
            }
            return *this;
        }
        Result& operator=(Result&& other) noexcept
        {
            if (this != &other)
            {
                Destroy();
                new (this) Result(std::move(other));
            }
            return *this;
        }
        ~Result() { Destroy(); }

        bool HasValue() const { return m_hasValue; }
        explicit operator bool() const { return m_hasValue; }

        // The value; asserts when this holds an error (and then stops: there is nothing to return).
        T& Value()
        {
            if (!CORE_CHECK_MSG(m_hasValue, "Result::Value() called on an error Result"))
                CORE_FATAL("Result::Value() called on an error Result");
            return m_value;
        }
        const T& Value() const
        {
            if (!CORE_CHECK_MSG(m_hasValue, "Result::Value() called on an error Result"))
                CORE_FATAL("Result::Value() called on an error Result");
            return m_value;
        }
        // The error; asserts when this holds a value.
        const E& Error() const
        {
            if (!CORE_CHECK_MSG(!m_hasValue, "Result::Error() called on a value Result"))
                CORE_FATAL("Result::Error() called on a value Result");
            return m_error;
        }

        bool m_hasValue;

    private:
        void Destroy()
        {
            if (m_hasValue)
                m_value.~T();
            else
                m_error.~E();
        }

        union
        {
            T m_value;
            E m_error;
        };
    };
} // namespace core
