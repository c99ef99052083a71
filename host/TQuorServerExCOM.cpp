/*
 * Runs the host's side of the phone server on top of the wrappers and event handlers of
 * TQuorServerCOM. StartServer brings the component up in a fixed order, and from then on the work
 * is driven by events: a registration is answered from the settings, an incoming call gets its
 * tools and is accepted, and the agent's function calls are answered with results. The object
 * keeps only the view pointer and the settings, with no state per call, so handlers pass on the
 * session id they were given.
 */
#include "host/TQuorServerExCOM.h"

#include <charconv>
#include <utility>

namespace quor::host {

const char* const kAgentPrompt =
    "You are a FEMALE agent and must speak as a female. By default, respond in English. If the user speaks in "
    "another language, automatically switch and respond in that same language. Use the provided tools when "
    "appropriate.";

namespace {

// Shared by both lines and the registered users, so a change here reaches all three.
constexpr const char* kCodecList = "32";

}  // namespace

std::int64_t FunctionArgAsInteger(const std::string& text)
{
    const char* begin = text.data();
    const char* end = begin + text.size();
    // std::from_chars accepts a leading minus but no plus, so a plus is stepped over first.
    if (begin != end && *begin == '+')
        ++begin;
    std::int64_t value = 0;
    const auto [p, ec] = std::from_chars(begin, end, value);
    // The whole text must be used up: "12" gives 12, but "1.5" stops at the point and gives 0, as
    // do an empty text and a value beyond 64 bits.
    if (ec != std::errc() || p != end || begin == end)
        return 0;
    return value;
}

std::string AddAsDecimal(std::int64_t a, std::int64_t b)
{
    // Two 64-bit values always fit 65 bits.
    __int128 sum = static_cast<__int128>(a) + b;
    const bool negative = sum < 0;
    // The magnitude is at most 2^64, so the negation cannot overflow and 20 digits are enough for
    // the buffer.
    unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-sum) : static_cast<unsigned __int128>(sum);
    char digits[48];
    int n = 0;
    // Testing at the end gives a sum of 0 its one digit. Digits come out lowest first, so -12 is
    // stored as 2, 1 and read backwards after the sign.
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    std::string out = negative ? "-" : "";
    while (n > 0)
        out += digits[--n];
    return out;
}

// The base constructor creates the component before m_RefMainForm is set, so nothing can be logged
// to the view during that step.
TQuorServerExCOM::TQuorServerExCOM(IQuorHostView* form, CQuorHostSettings settings)
    : m_RefMainForm(form), m_settings(std::move(settings))
{
}

TQuorServerExCOM::TQuorServerExCOM(IServerLibLumo* component, IQuorHostView* form, CQuorHostSettings settings)
    : TQuorServerCOM(component), m_RefMainForm(form), m_settings(std::move(settings))
{
}

void TQuorServerExCOM::Log(const std::string& text)
{
    // The view is not owned and must outlive this object; with a null view the line is dropped.
    if (m_RefMainForm != nullptr)
        m_RefMainForm->SetStatus(text);
}

bool TQuorServerExCOM::StartServer(std::int32_t listenPort)
{
    // Makes a second start a restart. It also means that the first start calls UnInitialize before
    // any Initialize.
    StopServer();
    if (!Initialize(""))
        return false;
    if (!OpenNetworkUDP("", listenPort)) {
        UnInitialize();
        return false;
    }
    // With the port open the start counts as successful: nothing from here on can make it return
    // false.
    SetListenPortRangeRTP(20000, 30000);
    AudioSessionLost(true, 30);
    AddLine("AnonymousUDP", 0, "", "", "", "", "", "255.255.255.255", -1, kCodecList);
    return true;
}

void TQuorServerExCOM::StopServer()
{
    UnInitialize();
}

void TQuorServerExCOM::AdjustFunctionOpenAI(std::uint64_t sessionId)
{
    // Both names must match the ones OnQuorFunctionCallOpenAI compares. That handler reads the
    // values by position, so "a" has to be declared before "b".
    AddFunctionOpenAI(sessionId, "add_two_numbers", "Add two numbers and return the result.");
    AddFunctionParamOpenAI(sessionId, "add_two_numbers", "a", "First number to add");
    AddFunctionParamOpenAI(sessionId, "add_two_numbers", "b", "Second number to add");
    AddFunctionOpenAI(sessionId, "DepartmentTalk",
                      "The department the user wants to talk to. Expected values: 'sales' or 'technical support'");
    AddFunctionParamOpenAI(sessionId, "DepartmentTalk", "Department", "Department Name");
}

void TQuorServerExCOM::AddTestLine()
{
    if (m_settings.lineServer.empty()) {
        Log("Add Line: the settings name no test line server (line_server).");
        return;
    }
    AddLine("TestLine", 0, "", "", m_settings.lineLogin, m_settings.linePassword, "", m_settings.lineServer,
            m_settings.linePort, kCodecList);
    // Refers to the line by the name given to AddLine, so it has to come second.
    RegisterLine("TestLine", 1800);
}

void TQuorServerExCOM::OnRegisterUser(const std::string& UserName, const std::string&, const std::string&,
                                      const std::string&, std::int32_t, std::uint64_t RegId)
{
    // Only names the settings know may register, each with its own password;
    // AddUser updates a user that exists, so nothing is removed first.
    const std::string* password = m_settings.PasswordOf(UserName);
    // The user is added before AuthRegister, so the password is in place when the registration
    // goes on. Each request gets one answer: AuthRegister or the 403.
    if (password != nullptr)
        AddUser(UserName, *password, kCodecList);
    Log("OnRegisterUser(" + UserName + ")");
    if (password != nullptr)
        AuthRegister(RegId);
    else
        RejectRegister(RegId, 403, "Forbidden");
}

void TQuorServerExCOM::OnRegisterUserSuccess(const std::string& UserName, const std::string&, std::int32_t,
                                             std::uint64_t)
{
    Log("OnRegisterUserSuccess(" + UserName + ")");
}

void TQuorServerExCOM::OnRegisterUserFailed(const std::string& UserName, const std::string&, std::int32_t,
                                            std::uint64_t)
{
    Log("OnRegisterUserFailed(" + UserName + ")");
}

void TQuorServerExCOM::OnIncomingCall(std::uint64_t SessionId, const std::string&, const std::string&,
                                      const std::string&, std::int32_t, const std::string&, const std::string&,
                                      const std::string&, std::int32_t)
{
    // The tools are declared before the call is accepted, so the agent has them from the start.
    AdjustFunctionOpenAI(SessionId);
    AcceptCallSession(SessionId, 30, m_settings.aiKey, kAgentPrompt, "gpt-realtime", "coral", 1.0);
}

void TQuorServerExCOM::OnQuorFunctionCallOpenAI(std::uint64_t SessionId, const std::string& FuncName,
                                                const std::string& CallId, const std::vector<std::string>&,
                                                const std::vector<std::string>& ParamValues)
{
    if (SameTextNoCase(FuncName, "add_two_numbers")) {
        // A missing or unreadable value counts as 0: the values "5" and "x" send back "5".
        const std::int64_t a = ParamValues.size() > 0 ? FunctionArgAsInteger(ParamValues[0]) : 0;
        const std::int64_t b = ParamValues.size() > 1 ? FunctionArgAsInteger(ParamValues[1]) : 0;
        SendFunctionResultOpenAI(SessionId, CallId, AddAsDecimal(a, b));
    } else if (SameTextNoCase(FuncName, "DepartmentTalk")) {
        // The result goes out before the transfer is requested, while the session is still with
        // the agent.
        SendFunctionResultOpenAI(SessionId, CallId, "Please wait Transfering");
        SendReqTransferCallBlind(SessionId, "7878");
    }
}

void TQuorServerExCOM::OnCallSessionConnected(std::uint64_t SessionId)
{
    // Gives the agent an input to answer at once, without waiting for the caller to speak.
    SendInputOpenAI(SessionId, "Hello");
    Log("OnCallSessionConnected()");
}

void TQuorServerExCOM::OnQuorAudioOutputTranscriptOpenAI(std::uint64_t, const std::string& Transcript)
{
    Log("OnQuorAudioOutputTranscriptOpenAI(" + Transcript + ")");
}

void TQuorServerExCOM::OnQuorAudioInputTranscriptOpenAI(std::uint64_t, const std::string& Transcript)
{
    Log("OnQuorAudioInputTranscriptOpenAI(" + Transcript + ")");
}

void TQuorServerExCOM::OnLineRegisterTrying(const std::string& LineName)
{
    Log("OnLineRegisterTrying(" + LineName + ")");
}

void TQuorServerExCOM::OnLineRegisterFailed(const std::string& LineName, std::int32_t, const std::string&)
{
    Log("OnLineRegisterFailed(" + LineName + ")");
}

void TQuorServerExCOM::OnLineRegisterSuccess(const std::string& LineName)
{
    Log("OnLineRegisterSuccess(" + LineName + ")");
}

void TQuorServerExCOM::OnCallSessionConnecting(std::uint64_t, std::int32_t, const std::string& ReasonPhrase)
{
    Log("OnCallSessionConnecting(" + ReasonPhrase + ")");
}

void TQuorServerExCOM::OnCallSessionFailed(std::uint64_t, std::int32_t, const std::string& ReasonPhrase,
                                           const std::string&)
{
    Log("OnCallSessionFailed(" + ReasonPhrase + ")");
}

// No state is kept per call, so there is nothing to clean up. The line carries no session id, so
// hangups of parallel calls look alike.
void TQuorServerExCOM::OnCallSessionHangup(std::uint64_t)
{
    Log("OnCallSessionHangup()");
}

void TQuorServerExCOM::OnCallSessionTimeout(std::uint64_t)
{
    Log("OnCallSessionTimeout()");
}

void TQuorServerExCOM::OnCallSessionErrorLog(std::uint64_t, std::int32_t, const std::string& ErrorMsg)
{
    Log("OnCallSessionErrorLog(" + ErrorMsg + ")");
}

void TQuorServerExCOM::OnQuorErrorLog(const std::string& FuncName, std::int32_t, const std::string& ErrorMsg)
{
    // Receives the component's own errors and those the wrappers raise, so calling a wrapper that
    // fails from here would re-enter this handler. The error code is not logged, but ReportFailed
    // has already put it in the text.
    Log("OnQuorErrorLog(" + FuncName + ", " + ErrorMsg + ")");
}

void TQuorServerExCOM::OnQuorErrorOpenAI(std::uint64_t, const std::string& Msg)
{
    // Only logs; the session is left as it is.
    Log("OnQuorErrorOpenAI(" + Msg + ")");
}

}  // namespace quor::host
