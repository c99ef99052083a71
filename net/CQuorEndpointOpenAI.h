#pragma once
#include <string>

class CQuorHtmlLib;

// Where the AI service's realtime API is reached: the one setting of the
// engine that belongs to the deployment rather than to the API.
struct QuorEndpointOpenAI {
    std::string host;
    int port = 0;
    // PEM file of the certificate authorities trusted for this endpoint;
    // empty: the system's trust store. There is deliberately no way to turn
    // verification off: a private CA is only ever a trust file.
    std::string trustFile;
};

// The endpoint's build settings and the process-wide override that a test
// (its stand-in service) or the host's demo mode puts in their place. All
// functions may be called from any thread.
class CQuorEndpointOpenAI {
public:
    // The build settings of the component (host, port, trust file).
    static QuorEndpointOpenAI Defaults();

    // Replaces all three values for this process. Set before Initialize:
    // the engine reads the endpoint there and keeps what it read. False,
    // with nothing changed, for an empty host or a port outside 1..65535.
    static bool SetOverride(const char* host, int port, const char* trustFile);
    // Back to the build settings.
    static void ClearOverride();
    static bool HasOverride();

    // The override when one is set, else the build settings.
    static QuorEndpointOpenAI Current();

    // Gives a request object the endpoint's trust file (empty: the system
    // store, or the process default of the HTTPS client when one is set).
    static void ApplyTrust(CQuorHtmlLib& request, const QuorEndpointOpenAI& endpoint);
};
