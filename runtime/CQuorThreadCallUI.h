#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/CQuorThreadUILib.h"

// Synchronous calls of an object's operation on the thread that owns it.
//
// The caller fills a call record on its own stack: the target in the first
// slot, then a pointer to each argument, and posts it as a synchronous call
// job whose id is 100 plus the number of arguments (100 to 113) and whose
// first job argument is the operation's adapter. The thread's call hook hands
// every job to Dispatch, which runs the adapter with the record and stores the
// operation's result in it. The arguments are read only while the caller
// waits, so they may point at the caller's locals.
struct CQuorCallRecordUI {
    static constexpr int kMaxArgs = 13;
    void* slots[kMaxArgs + 1] = {};
    // bool results as 0 or 1, none as 0; a failed post leaves it as the
    // caller set it.
    std::intptr_t result = 0;
};

// Runs the operation the adapter was made for with the record's target and
// its first count arguments; returns the operation's result. An adapter that
// takes another number of arguments leaves the record alone.
using CQuorCallAdapterUI = std::intptr_t (*)(CQuorCallRecordUI& record, int count);

class CQuorThreadCallUI {
public:
    static constexpr int kFirstId = 100;
    static constexpr int kLastId = 100 + CQuorCallRecordUI::kMaxArgs;

    // The dispatcher of a thread's call hook: false, with nothing run, for
    // ids outside 100 to 113 or a job without adapter or record.
    static bool Dispatch(int id, void* adapter, std::intptr_t record)
    {
        if (id < kFirstId || id > kLastId || !adapter || !record)
            return false;
        auto* r = reinterpret_cast<CQuorCallRecordUI*>(record);
        r->result = reinterpret_cast<CQuorCallAdapterUI>(adapter)(*r, id - kFirstId);
        return true;
    }
};

namespace QuorThreadCall {

template <class M>
struct MethodTraits;
template <class C, class R, class... P>
struct MethodTraits<R (C::*)(P...)> {
    using Class = C;
    using Result = R;
    static constexpr int kCount = sizeof...(P);
};

// A text result crosses as a heap string that the caller takes over with
// TakeText: the operation's own text may live in its thread's arena, which
// is reset before that thread's next job.
template <class R>
std::intptr_t ToResult(R value)
{
    if constexpr (std::is_same_v<R, bool>)
        return value ? 1 : 0;
    else if constexpr (std::is_same_v<std::decay_t<R>, CQuorString>) {
        auto* text = new CQuorString();
        *text = value;
        return reinterpret_cast<std::intptr_t>(text);
    }
    else if constexpr (std::is_pointer_v<R>)
        return reinterpret_cast<std::intptr_t>(value);
    else
        return static_cast<std::intptr_t>(value);
}

// The caller's copy of a text result, freeing the heap string; empty when
// the call did not run (the result was left at 0).
inline CQuorString TakeText(std::intptr_t result)
{
    std::unique_ptr<CQuorString> text(reinterpret_cast<CQuorString*>(result));
    return text ? CQuorString(*text) : CQuorString();
}

template <auto Method, class M = decltype(Method)>
struct Call;

// Call<&T::Op>::Run(thread, target, initial, args...) posts Op with its
// arguments to thread and returns the record's result: Op's result, or
// initial when the job could not be posted.
template <auto Method, class C, class R, class... P>
struct Call<Method, R (C::*)(P...)> {
    static_assert(sizeof...(P) <= CQuorCallRecordUI::kMaxArgs, "at most 13 arguments");

    static std::intptr_t Adapter(CQuorCallRecordUI& r, int count)
    {
        if (count != static_cast<int>(sizeof...(P)))
            return r.result;
        return Invoke(r, std::index_sequence_for<P...>{});
    }

    static std::intptr_t Run(CQuorThreadUILib& thread, C* target, bool queued, std::intptr_t initial, P... args)
    {
        CQuorCallRecordUI record;
        record.slots[0] = target;
        int i = 1;
        ((record.slots[i++] = const_cast<void*>(static_cast<const void*>(&args))), ...);
        (void)i;
        record.result = initial;
        thread.PostCall(CQuorThreadCallUI::kFirstId + static_cast<int>(sizeof...(P)),
                        reinterpret_cast<void*>(&Adapter), reinterpret_cast<std::intptr_t>(&record), true, queued);
        return record.result;
    }

private:
    template <std::size_t... I>
    static std::intptr_t Invoke(CQuorCallRecordUI& r, std::index_sequence<I...>)
    {
        C* target = static_cast<C*>(r.slots[0]);
        if constexpr (std::is_void_v<R>) {
            (target->*Method)(*static_cast<std::remove_reference_t<P>*>(r.slots[I + 1])...);
            return 0;
        } else {
            return ToResult<R>((target->*Method)(*static_cast<std::remove_reference_t<P>*>(r.slots[I + 1])...));
        }
    }
};

}  // namespace QuorThreadCall
