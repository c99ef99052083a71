#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/HostSettings.h"
#include "host/TQuorServerCOM.h"

// The host's logic, apart from any window: it starts and stops the server,
// adds the test line, answers every incoming call with an AI agent that has
// two function tools, serves the agent's function calls, authenticates
// registering phones against the settings and logs the events it handles,
// one line each, to its view.
namespace quor::host {

// Where the log lines go: the form's list, or standard output.
class IQuorHostView {
public:
    virtual void SetStatus(const std::string& text) = 0;

protected:
    ~IQuorHostView() = default;
};

// The agent's instructions for every accepted call.
extern const char* const kAgentPrompt;

// An integer argument of a function call: decimal with an optional sign;
// anything else (or a value out of 64-bit range) counts as 0.
std::int64_t FunctionArgAsInteger(const std::string& text);
// a + b without overflow, in decimal.
std::string AddAsDecimal(std::int64_t a, std::int64_t b);

class TQuorServerExCOM : public TQuorServerCOM {
public:
    // Creates the component through the registration store.
    TQuorServerExCOM(IQuorHostView* form, CQuorHostSettings settings);
    // Binds to an object made elsewhere (null: none, as when it is missing).
    TQuorServerExCOM(IServerLibLumo* component, IQuorHostView* form, CQuorHostSettings settings);

    // Stops, initialises, opens UDP on the port (every address), sets the
    // RTP range and the audio-loss watch, adds the anonymous UDP line.
    // False when Initialize or OpenNetworkUDP fails (uninitialised then).
    bool StartServer(std::int32_t listenPort);
    void StopServer();
    // The two function tools of a call.
    void AdjustFunctionOpenAI(std::uint64_t sessionId);
    // Adds and registers the test line of the settings; logs instead when
    // the settings name no test line server.
    void AddTestLine();

    void OnRegisterUser(const std::string& UserName, const std::string& Domain, const std::string& UserAgent,
                        const std::string& FromIP, std::int32_t FromPort, std::uint64_t RegId) override;
    void OnRegisterUserSuccess(const std::string& UserName, const std::string& FromIP, std::int32_t FromPort,
                               std::uint64_t RegId) override;
    void OnRegisterUserFailed(const std::string& UserName, const std::string& FromIP, std::int32_t FromPort,
                              std::uint64_t RegId) override;
    void OnIncomingCall(std::uint64_t SessionId, const std::string& CallerName, const std::string& CallerId,
                        const std::string& DialNo, std::int32_t FromPeerType, const std::string& FromPeerName,
                        const std::string& UserAgent, const std::string& FromIP, std::int32_t FromPort) override;
    void OnQuorFunctionCallOpenAI(std::uint64_t SessionId, const std::string& FuncName, const std::string& CallId,
                                  const std::vector<std::string>& ParamNames,
                                  const std::vector<std::string>& ParamValues) override;
    void OnCallSessionConnected(std::uint64_t SessionId) override;
    void OnQuorAudioOutputTranscriptOpenAI(std::uint64_t SessionId, const std::string& Transcript) override;
    void OnQuorAudioInputTranscriptOpenAI(std::uint64_t SessionId, const std::string& Transcript) override;
    void OnLineRegisterTrying(const std::string& LineName) override;
    void OnLineRegisterFailed(const std::string& LineName, std::int32_t StatusCode,
                              const std::string& ReasonPhrase) override;
    void OnLineRegisterSuccess(const std::string& LineName) override;
    void OnCallSessionConnecting(std::uint64_t SessionId, std::int32_t StatusCode,
                                 const std::string& ReasonPhrase) override;
    void OnCallSessionFailed(std::uint64_t SessionId, std::int32_t StatusCode, const std::string& ReasonPhrase,
                             const std::string& Contact) override;
    void OnCallSessionHangup(std::uint64_t SessionId) override;
    void OnCallSessionTimeout(std::uint64_t SessionId) override;
    void OnCallSessionErrorLog(std::uint64_t SessionId, std::int32_t ErrorCode, const std::string& ErrorMsg) override;
    void OnQuorErrorLog(const std::string& FuncName, std::int32_t ErrorCode, const std::string& ErrorMsg) override;
    void OnQuorErrorOpenAI(std::uint64_t SessionId, const std::string& Msg) override;

private:
    void Log(const std::string& text);

    IQuorHostView* m_RefMainForm;
    CQuorHostSettings m_settings;
};

}  // namespace quor::host
