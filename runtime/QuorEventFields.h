#pragma once
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

// Packing and unpacking of event records that tables of events generate:
// a row names the record fields that carry its arguments, in the
// arguments' order, and these helpers copy the arguments in and read them
// back as the event operation's parameters.

// (a, b) -> , a, b   and   () -> nothing
#define QUOR_EVENT_TAIL(...) __VA_OPT__(, ) __VA_ARGS__

namespace QuorEventFields {

// Stores an argument in its record field: texts and the WAV image are copied,
// numbers take the field's width (a flag becomes 0 or 1).
template <class F, class A>
void Store(F& field, const A& arg)
{
    if constexpr (std::is_arithmetic_v<F>)
        field = static_cast<F>(arg);
    else
        field = arg;
}

// Reads a record field back as the operation's argument; an out-parameter
// (a reference to non-const) gets the field itself.
template <class A, class F>
decltype(auto) Load(F& field)
{
    using Plain = std::remove_cvref_t<A>;
    if constexpr (std::is_lvalue_reference_v<A> && !std::is_const_v<std::remove_reference_t<A>>)
        return (field);
    else if constexpr (std::is_same_v<Plain, bool>)
        return field != 0;
    else if constexpr (std::is_arithmetic_v<Plain>)
        return static_cast<Plain>(field);
    else
        return (field);
}

// The body of an event slot that drops its event: it names every argument,
// so none is unused.
template <class... A>
constexpr void Unused(const A&...)
{
}

template <class... F, class... A>
void StoreAll(std::tuple<F&...> fields, const A&... args)
{
    static_assert(sizeof...(F) == sizeof...(A), "one field per argument");
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (Store(std::get<I>(fields), args), ...);
    }(std::index_sequence_for<A...>{});
}

// Calls the operation op of target with the record fields, each read as
// the operation's parameter of the same place, and returns its result.
template <class T, class R, class... A, class... F>
R Deliver(T& target, R (T::*op)(A...), std::tuple<F&...> fields)
{
    static_assert(sizeof...(F) == sizeof...(A), "one field per argument");
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> R {
        return (target.*op)(Load<A>(std::get<I>(fields))...);
    }(std::index_sequence_for<A...>{});
}

}  // namespace QuorEventFields
