#pragma once
#include <cstdint>
#include <memory>

#include "ai/CPeerPool.h"
#include "ai/CQuorServerRunnableOpenAI.h"
#include "ai/CQuorServerThreadOpenAI.h"

namespace QuorServerOpenAI {

class CMediaThreadSet;

// The AI engine: the one object through which the component reaches every AI
// session. It is the AI thread, "xQuorServerThreadOpenAI", which owns the
// engine state (media and route addresses, the peer pool with its port
// allocator, the AI media threads), and it is the event pump that carries
// what the AI half reports to the thread that created its window.
//
// Each operation below is called from the owner's thread (never from the AI
// thread itself) and runs synchronously on the AI thread; text arguments are
// read only while the caller waits. While the thread is not running every
// operation does nothing and yields false.
//
// Lifecycle: constructed without a thread; StartEngineThread, then Create for
// the pump's window on the owner's thread, then Initialize. UnInitialize and
// StopThread bring it back. The destructor runs on the window's thread.
class CQuorServerMainOpenAI : public CQuorServerThreadOpenAI, public CQuorServerRunnableOpenAI {
public:
    static constexpr const char* kThreadName = "xQuorServerThreadOpenAI";
    static constexpr int kStackSize = 1000000;
    static constexpr int kErrorNoMediaThread = 101;

    explicit CQuorServerMainOpenAI(CQuorServerLibOpenAI* owner = nullptr);
    // Destroys the pump's window (delivering what it holds), closes every peer
    // and stops the media threads and the AI thread, and only then releases
    // the transport libraries, which the peers use until they are closed.
    ~CQuorServerMainOpenAI() override;

    // The AI thread with its 1,000,000-byte stack and queued posts.
    bool StartEngineThread();
    // A counted start of the libraries the peers' transports need; the
    // release matches it once, later calls do nothing.
    bool StartTransportLibraries();
    void StopTransportLibraries();

    // The peers that the pool makes from now on (tests and benchmarks use
    // peers without a transport). Set while the thread is not running.
    void SetPeerFactory(CPeerPool::PeerFactory factory) { m_factory = std::move(factory); }

    // --- the operations, in their slot order
    bool SetListenPortRangeRTP(int startPort, int endPort);
    bool SetNetworkMediaRTP(const char* listenIp, int startPort);
    void AddNetworkRouteRTP(const char* routerIp);
    void UnInitialize();
    bool Initialize();
    bool ActivateSemanticVAD(std::uint64_t sessionId, const char* eagerness);
    bool ActivateAcousticVAD(std::uint64_t sessionId, double threshold, int prefixPaddingMs, int silenceDurationMs);
    bool InputTranscriptOpenAI(std::uint64_t sessionId, bool activate, const char* model, const char* noiseReduction);
    // setupTimeout: the accept's timeout, whose low 16 bits (seconds) bound
    // the set-up from the service's answer to its "session.created"; 0 or
    // none: the peer's own bound.
    bool AcceptCallSession(std::uint64_t sessionId, const char* pipeName, const char* serviceKey,
                           const char16_t* prompt, const char* model, const char* voice, double speed,
                           int setupTimeout = 0);
    void CloseCallSession(std::uint64_t sessionId);
    bool UpdateSessionOpenAI(std::uint64_t sessionId, const char16_t* prompt, double speed);
    bool SendInputOpenAI(std::uint64_t sessionId, const char16_t* text);
    bool AddFunctionOpenAI(std::uint64_t sessionId, const char* name, const char16_t* description);
    void RemoveFunctionOpenAI(std::uint64_t sessionId, const char* name);
    void RemoveFunctionAllOpenAI(std::uint64_t sessionId);
    bool AddFunctionParamOpenAI(std::uint64_t sessionId, const char* functionName, const char* paramName,
                                const char* type, const char16_t* description);
    bool AddFunctionParamEnumOpenAI(std::uint64_t sessionId, const char* functionName, const char* paramName,
                                    const char16_t* value);
    bool SendFunctionResultOpenAI(std::uint64_t sessionId, const char* callId, const char16_t* output);
    bool AddVectorStoreSearchOpenAI(std::uint64_t sessionId, const char* name, const char16_t* description,
                                    const char* vectorStoreId, const char16_t* filters, int maxResults);
    void RemoveVectorStoreSearchOpenAI(std::uint64_t sessionId, const char* name);
    void RemoveVectorStoreSearchAllOpenAI(std::uint64_t sessionId);

protected:
    // --- on the AI thread
    void CreateEngineState() override;
    void DestroyEngineState() override;

    bool DoSetListenPortRangeRTP(int startPort, int endPort);
    bool DoSetNetworkMediaRTP(const char* listenIp, int startPort);
    void DoAddNetworkRouteRTP(const char* routerIp);
    void DoUnInitialize();
    bool DoInitialize();
    bool DoActivateSemanticVAD(std::uint64_t sessionId, const char* eagerness);
    bool DoActivateAcousticVAD(std::uint64_t sessionId, double threshold, int prefixPaddingMs, int silenceDurationMs);
    bool DoInputTranscriptOpenAI(std::uint64_t sessionId, bool activate, const char* model, const char* noiseReduction);
    bool DoAcceptCallSession(std::uint64_t sessionId, const char* pipeName, const char* serviceKey,
                             const char16_t* prompt, const char* model, const char* voice, double speed,
                             int setupTimeout);
    void DoCloseCallSession(std::uint64_t sessionId);
    bool DoUpdateSessionOpenAI(std::uint64_t sessionId, const char16_t* prompt, double speed);
    bool DoSendInputOpenAI(std::uint64_t sessionId, const char16_t* text);
    bool DoAddFunctionOpenAI(std::uint64_t sessionId, const char* name, const char16_t* description);
    void DoRemoveToolOpenAI(std::uint64_t sessionId, const char* name);
    void DoRemoveFunctionAllOpenAI(std::uint64_t sessionId);
    bool DoAddFunctionParamOpenAI(std::uint64_t sessionId, const char* functionName, const char* paramName,
                                  const char* type, const char16_t* description);
    bool DoAddFunctionParamEnumOpenAI(std::uint64_t sessionId, const char* functionName, const char* paramName,
                                      const char16_t* value);
    bool DoSendFunctionResultOpenAI(std::uint64_t sessionId, const char* callId, const char16_t* output);
    bool DoAddVectorStoreSearchOpenAI(std::uint64_t sessionId, const char* name, const char16_t* description,
                                      const char* vectorStoreId, const char16_t* filters, int maxResults);
    void DoRemoveVectorStoreSearchAllOpenAI(std::uint64_t sessionId);

private:
    struct EngineState;
    CPeerPoolRTC* Peer(std::uint64_t sessionId);

    CPeerPool::PeerFactory m_factory;
    std::unique_ptr<EngineState> m_state;   // AI thread only; exists while it runs
    bool m_librariesHeld = false;
};

}  // namespace QuorServerOpenAI
