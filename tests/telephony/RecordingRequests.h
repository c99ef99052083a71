/*
 * Turns calls on the SIP layer interface into lines of text that a test can compare, without doing
 * any telephony work. Each override builds its line from the arguments in parameter order, passes
 * it to Record and, unless it returns void, then asks the answer method that fits its return type.
 * The class holds no data of its own: a derived class stores the lines and decides the answers
 * through four pure virtual methods. Because recording comes first, a call is logged even when the
 * answer is a failure.
 */
#pragma once
// Generated from the request table: one recording operation per request.
#include <string>

#include "telephony/ISIPLayerExRequests.h"

namespace quor_test {

// Records each request as "Name(arg|arg|...)" and answers with the set results.
class RecordingRequestsBase : public ISIPLayerExRequests {
protected:
    // Called once per request, on the thread that made the request. The argument is a temporary
    // string, so an implementation that wants to keep the line must copy it.
    virtual void Record(const std::string& call) = 0;
    // Asked once by each request that returns bool, after Record. It isn't told which request is
    // asking, so an answer that depends on the request has to be worked out from the line just
    // recorded.
    virtual bool BoolAnswer() = 0;
    // Serves the requests that return a number, whether that is an error code, an id or a count.
    // One fixed value therefore answers all of them alike.
    virtual std::int32_t IntAnswer() = 0;
    // Serves the requests that return text. The string is returned by value, so the caller gets
    // its own object.
    virtual CQuorString TextAnswer() = 0;
    // Keeps a null pointer out of the std::string constructor, where it would be undefined
    // behaviour. Null becomes "(null)" while an empty string adds nothing, so the two stay
    // distinct in the recorded line.
    static std::string Text(const char* p) { return p ? p : "(null)"; }

public:
    bool Initialize(const char* domainRealm, void* sink) override
    {
        // The sink is an address that changes from run to run, so only its presence is written.
        // Initialize(nullptr, nullptr) gives "Initialize((null)|null)": the first null comes from
        // Text, the second from the sink test. Starting with a std::string makes each + join text;
        // two bare literals can't be added.
        Record(std::string("Initialize(") + Text(domainRealm) + "|" + (sink ? "sink" : "null") + ")");
        return BoolAnswer();
    }
    // A request without arguments still gets its brackets, so the expected text is
    // "UnInitialize()". With no return value, Record is the only effect of the call.
    void UnInitialize() override { Record(std::string("UnInitialize(") + "" + ")"); }
    std::int32_t GetLastError() override
    {
        // The number returned comes from IntAnswer and has no tie to earlier calls, even if one of
        // them was answered with false.
        Record(std::string("GetLastError(") + "" + ")");
        return IntAnswer();
    }
    bool AddUser(const char* userName, const char* password, const char* audioCodecList) override
    {
        // Null and empty arguments both keep their place between the bars: AddUser("bob", "",
        // nullptr) is recorded as "AddUser(bob||(null))".
        Record(std::string("AddUser(") + Text(userName) + "|" + Text(password) + "|" + Text(audioCodecList) + ")");
        return BoolAnswer();
    }
    void RemoveUser(const char* userName) override { Record(std::string("RemoveUser(") + Text(userName) + ")"); }
    bool RegisterUserExpiry(std::int32_t expiry) override
    {
        // The expiry is signed and written unchecked, so -1 appears as "-1" and zero as "0".
        Record(std::string("RegisterUserExpiry(") + std::to_string(expiry) + ")");
        return BoolAnswer();
    }
    bool AcceptRegister(std::uint32_t regId) override
    {
        // The id is unsigned. A caller that passes -1 has it converted to 4294967295 before it
        // gets here, and that is the number in the line.
        Record(std::string("AcceptRegister(") + std::to_string(regId) + ")");
        return BoolAnswer();
    }
    bool RejectRegister(std::uint32_t regId, std::int32_t statusCode, const char* reasonPhrase) override
    {
        // Numbers and text are joined in the same way, for example
        // "RejectRegister(7|403|Forbidden)". A missing phrase leaves "(null)" in the last place,
        // not a shorter line.
        Record(std::string("RejectRegister(") + std::to_string(regId) + "|" + std::to_string(statusCode) + "|" +
               Text(reasonPhrase) + ")");
        return BoolAnswer();
    }
    bool AuthRegister(std::uint32_t regId) override
    {
        Record(std::string("AuthRegister(") + std::to_string(regId) + ")");
        return BoolAnswer();
    }
    bool AddLine(const char* lineName, std::int32_t lineType, const char* displayName, const char* userName,
                 const char* authLogin, const char* authPwd, const char* domainRealm, const char* serverAddr,
                 std::int32_t serverPort, const char* reserved, std::int32_t reservedNumber,
                 const char* audioCodecList) override
    {
        // Many of the twelve arguments are neighbouring strings, which a caller can swap without a
        // compile error; the fixed order in the line makes such a swap visible. The numbers stand
        // in places 2, 9 and 11. The two reserved arguments are written as well, so the places
        // after them don't shift.
        Record(std::string("AddLine(") + Text(lineName) + "|" + std::to_string(lineType) + "|" + Text(displayName) +
               "|" + Text(userName) + "|" + Text(authLogin) + "|" + Text(authPwd) + "|" + Text(domainRealm) + "|" +
               Text(serverAddr) + "|" + std::to_string(serverPort) + "|" + Text(reserved) + "|" +
               std::to_string(reservedNumber) + "|" + Text(audioCodecList) + ")");
        return BoolAnswer();
    }
    void RemoveLine(const char* lineName) override { Record(std::string("RemoveLine(") + Text(lineName) + ")"); }
    bool RegisterLine(const char* lineName, std::int32_t expire) override
    {
        Record(std::string("RegisterLine(") + Text(lineName) + "|" + std::to_string(expire) + ")");
        return BoolAnswer();
    }
    bool UnRegisterLine(const char* lineName) override
    {
        // The line name is the only key written. RegisterLine puts the same name first, so a test
        // can match the two lines by it.
        Record(std::string("UnRegisterLine(") + Text(lineName) + ")");
        return BoolAnswer();
    }
    bool AcceptCallSession(std::uint32_t sessionId, const char* callerName, const char* callerId, const char* dialNo,
                           std::int32_t toPeerType, const char* toPeerName, std::int32_t timeout,
                           const char* pipeName) override
    {
        // Eight values, of which the first, fifth and seventh are numbers. The timeout is signed
        // here, so -1 stays "-1"; DialCallSession takes the same-named value as unsigned.
        Record(std::string("AcceptCallSession(") + std::to_string(sessionId) + "|" + Text(callerName) + "|" +
               Text(callerId) + "|" + Text(dialNo) + "|" + std::to_string(toPeerType) + "|" + Text(toPeerName) + "|" +
               std::to_string(timeout) + "|" + Text(pipeName) + ")");
        return BoolAnswer();
    }
    bool RejectCallSession(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase) override
    {
        Record(std::string("RejectCallSession(") + std::to_string(sessionId) + "|" + std::to_string(statusCode) + "|" +
               Text(reasonPhrase) + ")");
        return BoolAnswer();
    }
    bool CloseCallSession(std::uint32_t sessionId, std::int32_t reason) override
    {
        // The reason is written as a plain number, with no lookup of a text for it:
        // CloseCallSession(4, 0) gives "CloseCallSession(4|0)".
        Record(std::string("CloseCallSession(") + std::to_string(sessionId) + "|" + std::to_string(reason) + ")");
        return BoolAnswer();
    }
    std::int32_t DialCallSession(const char* callerName, const char* callerId, const char* dialNo,
                                 std::int32_t toPeerType, const char* toPeerName, std::uint32_t timeout) override
    {
        // There is no session id among the arguments. The timeout is unsigned, so -1 from a caller
        // is recorded as 4294967295, unlike in AcceptCallSession.
        Record(std::string("DialCallSession(") + Text(callerName) + "|" + Text(callerId) + "|" + Text(dialNo) + "|" +
               std::to_string(toPeerType) + "|" + Text(toPeerName) + "|" + std::to_string(timeout) + ")");
        // A number, not a bool, goes back, so a test steers this call through IntAnswer; changing
        // BoolAnswer has no effect on it.
        return IntAnswer();
    }
    bool AcceptTransferCall(std::uint32_t sessionId, const char* dialNo, std::int32_t toPeerType,
                            const char* toPeerName) override
    {
        Record(std::string("AcceptTransferCall(") + std::to_string(sessionId) + "|" + Text(dialNo) + "|" +
               std::to_string(toPeerType) + "|" + Text(toPeerName) + ")");
        return BoolAnswer();
    }
    bool AcceptTransferCallConsult(std::uint32_t sessionId, std::int32_t otherSessionId) override
    {
        // The two session ids differ in type: the first is unsigned, the other signed. Passing -1
        // for both gives "AcceptTransferCallConsult(4294967295|-1)".
        Record(std::string("AcceptTransferCallConsult(") + std::to_string(sessionId) + "|" +
               std::to_string(otherSessionId) + ")");
        return BoolAnswer();
    }
    void RejectTransferCall(std::uint32_t sessionId) override
    {
        // AcceptTransferCall returns a bool but this request returns nothing, so no answer method
        // is asked and a test can only check the recorded line.
        Record(std::string("RejectTransferCall(") + std::to_string(sessionId) + ")");
    }
    bool PlayWaveLoop(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, bool loop,
                      std::int32_t startPosition) override
    {
        // Flags are written as 1 or 0. The brackets around the condition are needed because ?:
        // binds more weakly than +; without them the joined text would become the condition.
        // PlayWaveLoop(5, 0, 12, true, 0) gives "PlayWaveLoop(5|0|12|1|0)".
        Record(std::string("PlayWaveLoop(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               std::to_string(waveId) + "|" + (loop ? "1" : "0") + "|" + std::to_string(startPosition) + ")");
        return BoolAnswer();
    }
    bool StopWave(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId) override
    {
        // Session, leg and wave come in the same order as in PlayWaveLoop, so a start and its stop
        // share the text after the bracket, such as "5|0|12".
        Record(std::string("StopWave(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               std::to_string(waveId) + ")");
        return BoolAnswer();
    }
    bool StartRecordCall(std::uint32_t sessionId, std::int32_t leg, const char* fileName, std::int32_t value) override
    {
        // The file name is only text here; no file is opened or created. StartRecordCall(5, 0,
        // "a.wav", 1) gives "StartRecordCall(5|0|a.wav|1)".
        Record(std::string("StartRecordCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               Text(fileName) + "|" + std::to_string(value) + ")");
        return BoolAnswer();
    }
    bool StopRecordCall(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("StopRecordCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
        return BoolAnswer();
    }
    bool MuteRecordCall(std::uint32_t sessionId, std::int32_t leg, bool mute) override
    {
        // Muting and unmuting share one request name, so only the last value, 1 or 0, tells them
        // apart.
        Record(std::string("MuteRecordCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               (mute ? "1" : "0") + ")");
        return BoolAnswer();
    }
    std::int32_t LoadWave(const char* fileName, const CQuorByteBuffer& data) override
    {
        // Only the length of the buffer is written, which keeps binary data out of the line. Three
        // bytes under the name "a" give "LoadWave(a|len=3)", and so would three different bytes.
        Record(std::string("LoadWave(") + Text(fileName) + "|" + "len=" + std::to_string(data.GetLength()) + ")");
        return IntAnswer();
    }
    void RemoveWave(std::uint32_t waveId) override
    {
        // The wave id is unsigned here but signed in PlayWaveLoop and StopWave. Ids from zero up
        // look the same in all three lines; a negative one doesn't.
        Record(std::string("RemoveWave(") + std::to_string(waveId) + ")");
    }
    bool SetHoldWave(const char* fileName) override
    {
        // A null name is recorded as "SetHoldWave((null))", which differs from the line that
        // RemoveHoldWave leaves.
        Record(std::string("SetHoldWave(") + Text(fileName) + ")");
        return BoolAnswer();
    }
    void RemoveHoldWave() override { Record(std::string("RemoveHoldWave(") + "" + ")"); }
    bool PlayHoldWave(std::uint32_t sessionId) override
    {
        Record(std::string("PlayHoldWave(") + std::to_string(sessionId) + ")");
        return BoolAnswer();
    }
    bool StopHoldWave(std::uint32_t sessionId) override
    {
        Record(std::string("StopHoldWave(") + std::to_string(sessionId) + ")");
        return BoolAnswer();
    }
    bool AcceptChatMessage(std::uint32_t chatMsgId, std::int32_t toPeerType, const char* toPeerName) override
    {
        // The message id comes first, as in RejectChatMessage, so both outcomes for one message
        // can be found by the same leading number.
        Record(std::string("AcceptChatMessage(") + std::to_string(chatMsgId) + "|" + std::to_string(toPeerType) + "|" +
               Text(toPeerName) + ")");
        return BoolAnswer();
    }
    void RejectChatMessage(std::uint32_t chatMsgId, std::int32_t statusCode, const char* reasonPhrase) override
    {
        // Nothing is returned, although AcceptChatMessage returns a bool. The status code goes in
        // as given, with no range check.
        Record(std::string("RejectChatMessage(") + std::to_string(chatMsgId) + "|" + std::to_string(statusCode) + "|" +
               Text(reasonPhrase) + ")");
    }
    bool ReSendReqSubscribe(std::uint32_t subscribeId, const char* text1, const char* text2, std::int32_t peerKind,
                            const char* text3) override
    {
        // After the id come the same four values in the same order as in SendReqSubscribe, so the
        // rest of the two lines can be compared directly.
        Record(std::string("ReSendReqSubscribe(") + std::to_string(subscribeId) + "|" + Text(text1) + "|" +
               Text(text2) + "|" + std::to_string(peerKind) + "|" + Text(text3) + ")");
        return BoolAnswer();
    }
    void RemoveSubscribe(std::uint32_t subscribeId) override
    {
        Record(std::string("RemoveSubscribe(") + std::to_string(subscribeId) + ")");
    }
    bool AudioSessionLost(bool enable, std::uint32_t timeout) override
    {
        // The timeout is written even when the flag is off: AudioSessionLost(false, 30) gives
        // "AudioSessionLost(0|30)".
        Record(std::string("AudioSessionLost(") + (enable ? "1" : "0") + "|" + std::to_string(timeout) + ")");
        return BoolAnswer();
    }
    bool SetTimer(std::uint32_t timerId, std::int32_t interval) override
    {
        // No timer is started, so nothing fires later because of this call. A test that needs the
        // timer event has to raise it by itself.
        Record(std::string("SetTimer(") + std::to_string(timerId) + "|" + std::to_string(interval) + ")");
        return BoolAnswer();
    }
    bool KillTimer(std::uint32_t timerId) override
    {
        Record(std::string("KillTimer(") + std::to_string(timerId) + ")");
        return BoolAnswer();
    }
    bool SetUserAgentName(const char* name) override
    {
        Record(std::string("SetUserAgentName(") + Text(name) + ")");
        return BoolAnswer();
    }
    CQuorString GetUserAgentName() override
    {
        // The text doesn't come from an earlier SetUserAgentName, because names aren't stored
        // here. A test that expects a name back must make TextAnswer return it.
        Record(std::string("GetUserAgentName(") + "" + ")");
        return TextAnswer();
    }
    bool SetSessionNameSDP(const char* name) override
    {
        Record(std::string("SetSessionNameSDP(") + Text(name) + ")");
        return BoolAnswer();
    }
    CQuorString GetSessionNameSDP() override
    {
        // Asks the same TextAnswer as GetUserAgentName, so with one fixed text both getters return
        // the same value and only the recorded name differs.
        Record(std::string("GetSessionNameSDP(") + "" + ")");
        return TextAnswer();
    }
    bool SendDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, std::int32_t digit) override
    {
        // The digit is a number, not a character. Passing 5 writes "5", while passing the
        // character '5' writes its code, 53.
        Record(std::string("SendDigitDTMF(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               std::to_string(typeDTMF) + "|" + std::to_string(digit) + ")");
        return BoolAnswer();
    }
    bool DetectDigitDTMF(std::uint32_t sessionId, std::int32_t leg, std::int32_t typeDTMF, bool enable,
                         std::int32_t milliSecTimeout) override
    {
        // The flag sits between two numbers: DetectDigitDTMF(2, 1, 0, true, 500) gives
        // "DetectDigitDTMF(2|1|0|1|500)". The timeout is kept when the flag is 0.
        Record(std::string("DetectDigitDTMF(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               std::to_string(typeDTMF) + "|" + (enable ? "1" : "0") + "|" + std::to_string(milliSecTimeout) + ")");
        return BoolAnswer();
    }
    bool EnableEarlyMedia(bool enable, std::uint32_t sessionId, std::int32_t value) override
    {
        // The flag comes before the session id, the reverse of CallSetFlag. Since bool and integer
        // convert to each other, a swapped call compiles: passing (5, true, 0) is recorded as
        // "EnableEarlyMedia(1|1|0)", which shows the lost 5.
        Record(std::string("EnableEarlyMedia(") + (enable ? "1" : "0") + "|" + std::to_string(sessionId) + "|" +
               std::to_string(value) + ")");
        return BoolAnswer();
    }
    bool SetDiagnosticLog(bool sent, bool received) override
    {
        // Two flags side by side are told apart by place alone, sent first: true and false give
        // "1|0".
        Record(std::string("SetDiagnosticLog(") + (sent ? "1" : "0") + "|" + (received ? "1" : "0") + ")");
        return BoolAnswer();
    }
    bool CallSessionSendStatusResponse(std::uint32_t sessionId, std::int32_t statusCode, const char* reasonPhrase,
                                       const char* contactURI) override
    {
        // Phrase and contact are both strings and stand last, so a null phrase with a contact "c"
        // ends the line with "(null)|c)".
        Record(std::string("CallSessionSendStatusResponse(") + std::to_string(sessionId) + "|" +
               std::to_string(statusCode) + "|" + Text(reasonPhrase) + "|" + Text(contactURI) + ")");
        return BoolAnswer();
    }
    bool AddCustomHeader(std::int32_t messageKind, const char* headerName, const char* value) override
    {
        Record(std::string("AddCustomHeader(") + std::to_string(messageKind) + "|" + Text(headerName) + "|" +
               Text(value) + ")");
        return BoolAnswer();
    }
    bool RemoveCustomHeader(std::int32_t messageKind, const char* headerName) override
    {
        Record(std::string("RemoveCustomHeader(") + std::to_string(messageKind) + "|" + Text(headerName) + ")");
        return BoolAnswer();
    }
    bool RemoveCustomHeaderAll(std::int32_t messageKind) override
    {
        // The bracket directly after the name keeps this line apart from RemoveCustomHeader: a
        // search for "RemoveCustomHeader(" doesn't find "RemoveCustomHeaderAll(".
        Record(std::string("RemoveCustomHeaderAll(") + std::to_string(messageKind) + ")");
        return BoolAnswer();
    }
    std::int32_t GetCallCodec(std::uint32_t sessionId, std::int32_t leg, bool send) override
    {
        // One request covers both directions; the last value is 1 for send and 0 otherwise.
        // IntAnswer can't see the direction, so both get the same codec number unless it reads the
        // recorded line.
        Record(std::string("GetCallCodec(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               (send ? "1" : "0") + ")");
        return IntAnswer();
    }
    std::int32_t GetValue() override
    {
        Record(std::string("GetValue(") + "" + ")");
        return IntAnswer();
    }
    std::int32_t GetLineCount() override
    {
        Record(std::string("GetLineCount(") + "" + ")");
        return IntAnswer();
    }
    CQuorString GetCallIdSIP(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("GetCallIdSIP(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
        return TextAnswer();
    }
    bool SetNetworkMediaRTP(const char* listenIP, std::uint32_t listenStartPort) override
    {
        Record(std::string("SetNetworkMediaRTP(") + Text(listenIP) + "|" + std::to_string(listenStartPort) + ")");
        return BoolAnswer();
    }
    bool SetListenPortRangeRTP(std::uint32_t listenStartPort, std::int32_t listenEndPort) override
    {
        // The start port is unsigned and the end port signed. The pair isn't compared, so a range
        // with its end below its start is recorded as given.
        Record(std::string("SetListenPortRangeRTP(") + std::to_string(listenStartPort) + "|" +
               std::to_string(listenEndPort) + ")");
        return BoolAnswer();
    }
    std::int32_t SendChatMessageText(bool textMessage, bool typing, const char* msgFrom, const char* msgTo,
                                     const char* msgText, std::int32_t toPeerType, const char* toPeerName) override
    {
        // Both flags come first, then the texts, with the peer type before the last one: (true,
        // false, "a", "b", "hi", 0, "c") gives "SendChatMessageText(1|0|a|b|hi|0|c)".
        Record(std::string("SendChatMessageText(") + (textMessage ? "1" : "0") + "|" + (typing ? "1" : "0") + "|" +
               Text(msgFrom) + "|" + Text(msgTo) + "|" + Text(msgText) + "|" + std::to_string(toPeerType) + "|" +
               Text(toPeerName) + ")");
        return IntAnswer();
    }
    bool CallSessionMuteVoice(std::uint32_t sessionId, std::int32_t leg, bool listen, bool speak) override
    {
        // The listen flag is written before the speak flag, so "3|1|0|1" means session 3, leg 1,
        // listen off and speak on.
        Record(std::string("CallSessionMuteVoice(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               (listen ? "1" : "0") + "|" + (speak ? "1" : "0") + ")");
        return BoolAnswer();
    }
    bool SetWaveVolume(std::uint32_t sessionId, std::int32_t leg, std::int32_t waveId, std::int32_t volume) override
    {
        // The volume is neither limited nor scaled, so the test sees exactly the number its caller
        // computed.
        Record(std::string("SetWaveVolume(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               std::to_string(waveId) + "|" + std::to_string(volume) + ")");
        return BoolAnswer();
    }
    bool ConnectToServerREC(std::uint32_t sessionId, std::int32_t leg, const char* callerName, const char* callerId,
                            const char* dialNo, std::int32_t toPeerType, const char* toPeerName,
                            std::int32_t timeout) override
    {
        // From the caller name on, the values follow the order of DialCallSession; only the
        // session and leg in front are added. The timeout is signed here.
        Record(std::string("ConnectToServerREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               Text(callerName) + "|" + Text(callerId) + "|" + Text(dialNo) + "|" + std::to_string(toPeerType) + "|" +
               Text(toPeerName) + "|" + std::to_string(timeout) + ")");
        return BoolAnswer();
    }
    bool SetExtDataREC(std::uint32_t sessionId, std::int32_t leg, const char* extData) override
    {
        Record(std::string("SetExtDataREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               Text(extData) + ")");
        return BoolAnswer();
    }
    bool SetPlayWaveMode(std::uint32_t sessionId, std::int32_t leg, std::int32_t value) override
    {
        Record(std::string("SetPlayWaveMode(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               std::to_string(value) + ")");
        return BoolAnswer();
    }
    CQuorString GetUserAgentNameCall(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("GetUserAgentNameCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
        return TextAnswer();
    }
    bool SendReqTransferCallBlind(std::uint32_t sessionId, std::int32_t leg, const char* toUserName) override
    {
        Record(std::string("SendReqTransferCallBlind(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               Text(toUserName) + ")");
        return BoolAnswer();
    }
    bool SendReqTransferCallConsult(std::uint32_t sessionId, std::int32_t leg, std::int32_t toSessionId,
                                    std::int32_t toLeg) override
    {
        // Source and target are both a session and leg pair, source first: "1|0|2|1" leads from
        // session 1, leg 0 to session 2, leg 1. The target session is signed, unlike the source.
        Record(std::string("SendReqTransferCallConsult(") + std::to_string(sessionId) + "|" + std::to_string(leg) +
               "|" + std::to_string(toSessionId) + "|" + std::to_string(toLeg) + ")");
        return BoolAnswer();
    }
    bool CallGetInfo(std::uint32_t sessionId, std::int32_t leg, std::int32_t& number, CQuorString& text) override
    {
        // Both outputs are filled before the call is recorded and whatever BoolAnswer says, so a
        // caller finds 77 and "info" even when it gets false. The fixed values let a test check
        // that outputs are passed on unchanged.
        number = 77;
        text = "info";
        // An ampersand marks each output argument, because its incoming value means nothing to the
        // request. Session 4, leg 1 gives "CallGetInfo(4|1|&|&)".
        Record(std::string("CallGetInfo(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" + "&" + "|" +
               "&" + ")");
        return BoolAnswer();
    }
    bool AddNetworkRouteSIP(const char* assignedIP, const char* routerIP) override
    {
        Record(std::string("AddNetworkRouteSIP(") + Text(assignedIP) + "|" + Text(routerIP) + ")");
        return BoolAnswer();
    }
    bool AddNetworkRouteRTP(const char* assignedIP, const char* routerIP) override
    {
        // The arguments match those of AddNetworkRouteSIP, so the request name is all that shows
        // which kind of route was asked for.
        Record(std::string("AddNetworkRouteRTP(") + Text(assignedIP) + "|" + Text(routerIP) + ")");
        return BoolAnswer();
    }
    std::int32_t SendReqSubscribe(const char* text1, const char* text2, std::int32_t peerKind,
                                  const char* text3) override
    {
        Record(std::string("SendReqSubscribe(") + Text(text1) + "|" + Text(text2) + "|" + std::to_string(peerKind) +
               "|" + Text(text3) + ")");
        return IntAnswer();
    }
    bool ReInviteCall(std::uint32_t sessionId, std::int32_t leg, const char* fromDisplayName, const char* fromUser,
                      const char* audioCodecList, std::int32_t direction, std::int32_t timeout) override
    {
        // The session and leg lead, three texts follow and two signed numbers close the line. A
        // null codec list stays visible as "(null)" before the direction.
        Record(std::string("ReInviteCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               Text(fromDisplayName) + "|" + Text(fromUser) + "|" + Text(audioCodecList) + "|" +
               std::to_string(direction) + "|" + std::to_string(timeout) + ")");
        return BoolAnswer();
    }
    std::int32_t GetCallCount() override
    {
        Record(std::string("GetCallCount(") + "" + ")");
        return IntAnswer();
    }
    std::int32_t SendNotifyMsg(const char* text1, const char* text2, std::uint32_t peerKind, const char* text3) override
    {
        // Same layout as SendReqSubscribe, but the peer kind is unsigned, so a negative value
        // shows up as a large positive number.
        Record(std::string("SendNotifyMsg(") + Text(text1) + "|" + Text(text2) + "|" + std::to_string(peerKind) + "|" +
               Text(text3) + ")");
        return IntAnswer();
    }
    bool OpenNetworkUDP(const char* listenIP, std::int32_t listenPort) override
    {
        Record(std::string("OpenNetworkUDP(") + Text(listenIP) + "|" + std::to_string(listenPort) + ")");
        return BoolAnswer();
    }
    bool OpenNetworkTCP(const char* listenIP, std::int32_t listenPort) override
    {
        Record(std::string("OpenNetworkTCP(") + Text(listenIP) + "|" + std::to_string(listenPort) + ")");
        return BoolAnswer();
    }
    bool OpenNetworkTLS(const char* listenIP, std::int32_t listenPort, const char* certPEM) override
    {
        // The certificate text goes in whole, with its line breaks if it has them, so one recorded
        // call can span several lines when printed.
        Record(std::string("OpenNetworkTLS(") + Text(listenIP) + "|" + std::to_string(listenPort) + "|" +
               Text(certPEM) + ")");
        return BoolAnswer();
    }
    bool CallSetFlag(std::uint32_t sessionId, bool flag) override
    {
        Record(std::string("CallSetFlag(") + std::to_string(sessionId) + "|" + (flag ? "1" : "0") + ")");
        return BoolAnswer();
    }
    bool MuteCallServerREC(std::uint32_t sessionId, std::int32_t leg, std::int32_t muteType) override
    {
        Record(std::string("MuteCallServerREC(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               std::to_string(muteType) + ")");
        return BoolAnswer();
    }
    bool AttachRegister(std::uint32_t regId, const char* userName) override
    {
        // A null user name still counts as an argument: AttachRegister(9, nullptr) gives
        // "AttachRegister(9|(null))".
        Record(std::string("AttachRegister(") + std::to_string(regId) + "|" + Text(userName) + ")");
        return BoolAnswer();
    }
    bool HoldCall(std::uint32_t sessionId, std::int32_t leg) override
    {
        Record(std::string("HoldCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
        return BoolAnswer();
    }
    bool UnHoldCall(std::uint32_t sessionId, std::int32_t leg) override
    {
        // The session and leg are written as in HoldCall, and no hold state is kept, so an
        // UnHoldCall without an earlier HoldCall is recorded and answered like any other.
        Record(std::string("UnHoldCall(") + std::to_string(sessionId) + "|" + std::to_string(leg) + ")");
        return BoolAnswer();
    }
    bool AttackDetectScanSIP(const char* domainName) override
    {
        Record(std::string("AttackDetectScanSIP(") + Text(domainName) + ")");
        return BoolAnswer();
    }
    bool AttackDetectFloodSIP(std::int32_t reqRecvLimit) override
    {
        Record(std::string("AttackDetectFloodSIP(") + std::to_string(reqRecvLimit) + ")");
        return BoolAnswer();
    }
    bool AttackDetectBruteForceSIP(std::int32_t failureCount, std::int32_t failureInterval) override
    {
        // The count comes before the interval. Both are signed numbers, so only their place tells
        // them apart.
        Record(std::string("AttackDetectBruteForceSIP(") + std::to_string(failureCount) + "|" +
               std::to_string(failureInterval) + ")");
        return BoolAnswer();
    }
    void CloseNetwork(std::int32_t transport) override
    {
        // The transport is written as a number, while the open requests carry the transport in
        // their names; a test has to know which number belongs to which.
        Record(std::string("CloseNetwork(") + std::to_string(transport) + ")");
    }
    void CryptoMediaNONE(bool forced) override { Record(std::string("CryptoMediaNONE(") + (forced ? "1" : "0") + ")"); }
    void CryptoMediaSDP(bool forced) override { Record(std::string("CryptoMediaSDP(") + (forced ? "1" : "0") + ")"); }
    void SendAudioData(std::uint32_t sessionId, std::int32_t leg, const CQuorByteBuffer& pcm) override
    {
        // As in LoadWave, the sound itself is reduced to its length. 320 bytes for session 1, leg
        // 0 give "SendAudioData(1|0|len=320)", and an empty buffer gives "len=0".
        Record(std::string("SendAudioData(") + std::to_string(sessionId) + "|" + std::to_string(leg) + "|" +
               "len=" + std::to_string(pcm.GetLength()) + ")");
    }
    bool SetRecordFormat(std::int32_t format) override
    {
        Record(std::string("SetRecordFormat(") + std::to_string(format) + ")");
        return BoolAnswer();
    }
};

}   // namespace quor_test
