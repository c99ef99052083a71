#pragma once

// Sink of named-pipe errors. Unlike the system and socket sinks it is registered
// nowhere: it receives only what a pipe object that was handed this sink reports,
// on the thread of that pipe object.
class CQuorPipeErrorHandler {
public:
    virtual ~CQuorPipeErrorHandler() = default;
    virtual void OnPipeError(int code, const char* text) = 0;
};
