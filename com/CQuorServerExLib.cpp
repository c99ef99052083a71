#include "com/CQuorServerExLib.h"

#include <cstring>
#include <string>

#include "com/CServerLibLumo.h"
#include "com/QuorComText.h"
#include "platform/MessageWindow.h"

namespace quor::com {

namespace {

// An event argument as the fire operation takes it, owned until the event
// has been delivered to every sink.
class CEventText {
public:
    CEventText() = default;
    CEventText(const CEventText&) = delete;
    CEventText& operator=(const CEventText&) = delete;
    ~CEventText() { SysFreeString(m_bstr); }
    BSTR Get() const noexcept { return m_bstr; }

    static void Ansi(CEventText& out, const char* text) { out.m_bstr = Utf8ToBstr(text != nullptr ? text : "", -1); }
    static void Wide(CEventText& out, const char16_t* text) { out.m_bstr = SysAllocString(text); }
    static void Reencoded(CEventText& out, const char16_t* text)
    {
        const std::string utf8 = Utf16ToUtf8(text, -1);
        out.m_bstr = Utf8ToBstr(utf8.c_str(), static_cast<std::ptrdiff_t>(utf8.size()));
    }

private:
    BSTR m_bstr = nullptr;
};

class CEventList {
public:
    CEventList() = default;
    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;
    ~CEventList() { SafeArrayDestroy(m_array); }
    SAFEARRAY* Get() const noexcept { return m_array; }

    // A list that cannot be made travels as a null array.
    static void List(CEventList& out, const char16_t* const* entries)
    {
        ULONG count = 0;
        if (entries != nullptr)
            while (entries[count] != nullptr)
                ++count;
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, count);
        if (array == nullptr)
            return;
        void* data = nullptr;
        if (Failed(SafeArrayAccessData(array, &data))) {
            SafeArrayDestroy(array);
            return;
        }
        bool complete = true;
        for (ULONG i = 0; i < count && complete; ++i) {
            BSTR copy = SysAllocString(entries[i] != nullptr ? entries[i] : u"");
            static_cast<BSTR*>(data)[i] = copy;
            complete = copy != nullptr;
        }
        SafeArrayUnaccessData(array);
        if (!complete) {
            SafeArrayDestroy(array);
            return;
        }
        out.m_array = array;
    }

private:
    SAFEARRAY* m_array = nullptr;
};

// Releases that must wait until the current window dispatch is over: the
// frames below an event (the hub, the SIP side's or the AI side's event
// window) still run on the object once the event returns. One window per
// COM thread carries them; each message holds one reference.
constexpr std::uint32_t kDeferredReleaseMessage = 1;

std::intptr_t DeferredReleaseProc(void*, const quor::platform::WindowMessage& m)
{
    if (m.message == kDeferredReleaseMessage)
        reinterpret_cast<IUnknown*>(m.wParam)->Release();
    return 0;
}

void DeferredReleaseDiscard(const quor::platform::WindowMessage& m)
{
    if (m.message == kDeferredReleaseMessage)
        reinterpret_cast<IUnknown*>(m.wParam)->Release();
}

bool ReleaseAfterDispatch(IUnknown* unknown) noexcept
{
    thread_local quor::platform::WindowHandle window = quor::platform::kNoWindow;
    if (window == quor::platform::kNoWindow || !quor::platform::IsMessageWindow(window))
        window = quor::platform::CreateMessageWindow("QuorLumoDeferredRelease", DeferredReleaseProc, nullptr,
                                                     DeferredReleaseDiscard);
    return window != quor::platform::kNoWindow &&
           quor::platform::PostWindowMessage(window, kDeferredReleaseMessage, reinterpret_cast<std::uintptr_t>(unknown),
                                             0) == quor::platform::WindowPostResult::Posted;
}

// Keeps the owner (its controlling unknown) alive across one delivery. When
// the hold is the last reference left (a sink released the object in its
// handler), the object goes once the dispatch that brought the event is
// over, not under the frames that are still running on it.
class CHold {
public:
    explicit CHold(CServerLibLumo* owner) noexcept : m_unknown(owner != nullptr ? owner->ControllingUnknown() : nullptr)
    {
        if (m_unknown != nullptr)
            m_unknown->AddRef();
    }
    ~CHold()
    {
        if (m_unknown == nullptr)
            return;
        m_unknown->AddRef();
        const bool last = m_unknown->Release() == 1;
        if (!last || !ReleaseAfterDispatch(m_unknown))
            m_unknown->Release();
    }
    CHold(const CHold&) = delete;
    CHold& operator=(const CHold&) = delete;

private:
    IUnknown* m_unknown;
};

}  // namespace

// Per parameter: a local holding the converted value, and its use in the call.
#define QUOR_EXLIB_LOCAL_Bstr_Ansi(name) CEventText a_##name; CEventText::Ansi(a_##name, name);
#define QUOR_EXLIB_LOCAL_Bstr_Wide(name) CEventText a_##name; CEventText::Wide(a_##name, name);
#define QUOR_EXLIB_LOCAL_Bstr_Reencoded(name) CEventText a_##name; CEventText::Reencoded(a_##name, name);
#define QUOR_EXLIB_LOCAL_StrArray_List(name) CEventList a_##name; CEventList::List(a_##name, name);
#define QUOR_EXLIB_LOCAL_Long_Plain(name)
#define QUOR_EXLIB_LOCAL_UI8_Plain(name)
#define QUOR_EXLIB_LOCAL(type, name, form) QUOR_EXLIB_LOCAL_##type##_##form(name)
#define QUOR_EXLIB_USE_Bstr_Ansi(name) a_##name.Get()
#define QUOR_EXLIB_USE_Bstr_Wide(name) a_##name.Get()
#define QUOR_EXLIB_USE_Bstr_Reencoded(name) a_##name.Get()
#define QUOR_EXLIB_USE_StrArray_List(name) a_##name.Get()
#define QUOR_EXLIB_USE_Long_Plain(name) static_cast<LONG>(name)
#define QUOR_EXLIB_USE_UI8_Plain(name) static_cast<ULONGLONG>(name)
#define QUOR_EXLIB_USE(type, name, form) QUOR_EXLIB_USE_##type##_##form(name)

// The hold is made first, so it is released last, after every argument has
// been freed: the release may delete this object, and nothing of it is
// touched after that.
#define QUOR_EXLIB_EVENT_DEFINE(dispid, name, ...)                                                  \
    void CQuorServerExLib::name(QUOR_PP_MAP(QUOR_FACADE_PARAM, QUOR_PP_COMMA, __VA_ARGS__))        \
    {                                                                                              \
        CServerLibLumo* owner = m_owner;                                                           \
        CHold hold(owner);                                                                         \
        try {                                                                                      \
            QUOR_PP_MAP(QUOR_EXLIB_LOCAL, QUOR_PP_NOTHING, __VA_ARGS__)                            \
            if (owner != nullptr)                                                                  \
                owner->Fire_##name(QUOR_PP_MAP(QUOR_EXLIB_USE, QUOR_PP_COMMA, __VA_ARGS__));       \
        } catch (...) {                                                                            \
            /* Out of memory while converting: this event is lost, the host is not. */            \
        }                                                                                          \
    }
QUOR_LUMO_EVENTS(QUOR_EXLIB_EVENT_DEFINE)

bool CQuorServerExLib::HasEventListener()
{
    return m_owner != nullptr && m_owner->ConnectionPoint().ConnectionCount() > 0;
}

}  // namespace quor::com
