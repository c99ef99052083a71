#pragma once
#include <cstdint>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorString.h"

// One line of the application: its SIP server id and the AddLine settings.
struct CQuorLineInfoSIP {
    std::int32_t lineId = -1;
    CQuorString lineName;      // as the application gave it; events report this form
    CQuorString userName;
    CQuorString authLogin;
    CQuorString authPwd;
    CQuorString displayName;
    CQuorString domainRealm;
    CQuorString audioCodecList;
    std::int32_t lineType = 0;
    CQuorString serverAddr;
    std::int32_t serverPort = 0;
};

// The engine's lines, by id and by name; names match with ASCII case folded.
// Used on the SIP-layer thread only.
class CQuorLineTableSIP {
public:
    static constexpr std::uint32_t kBuckets = 512;
    static constexpr std::int32_t kFirstCounter = 231;     // the first line gets 232

    CQuorLineTableSIP();
    ~CQuorLineTableSIP();
    CQuorLineTableSIP(const CQuorLineTableSIP&) = delete;
    CQuorLineTableSIP& operator=(const CQuorLineTableSIP&) = delete;

    // The new line id, or -1 for an empty name or one already present in
    // any letter case.
    std::int32_t AddLineInfo(const char* lineName, std::int32_t lineType, const char* displayName,
                             const char* userName, const char* authLogin, const char* authPwd,
                             const char* domainRealm, const char* serverAddr, std::int32_t serverPort,
                             const char* audioCodecList);
    std::int32_t FindLineId(const char* lineName) const;
    bool GetLineByName(const char* lineName, std::int32_t& lineId, CQuorString& displayName, CQuorString& userName,
                       CQuorString& audioCodecList) const;
    bool GetLineById(std::int32_t lineId, CQuorString& lineName, CQuorString& userName,
                     CQuorString& audioCodecList) const;
    CQuorString GetLineName(std::int32_t lineId) const;
    const CQuorLineInfoSIP* FindById(std::int32_t lineId) const { return m_byId.Lookup(lineId); }
    // An unknown name does nothing.
    void RemoveLineInfo(const char* lineName);
    std::uint32_t GetCount() const { return m_byId.GetCount(); }
    void RemoveAll();

    // The value the next allocation steps from, for tests of the wrap.
    void SetNextLineId(std::int32_t value) { m_nextLineId = static_cast<std::uint32_t>(value); }
    std::int32_t GetNextLineId() const { return static_cast<std::int32_t>(m_nextLineId); }

    // A-Z to a-z, nothing else: the locale never decides which names match.
    static CQuorString NameKey(const char* lineName);

private:
    std::int32_t AllocateId();
    const CQuorLineInfoSIP* FindByName(const char* lineName) const;

    CQuorHash<std::int32_t, CQuorLineInfoSIP*> m_byId{kBuckets};
    CQuorHash<CQuorString, CQuorLineInfoSIP*> m_byName{kBuckets};
    // Stepped unsigned: the counter runs through the sign bit without overflow.
    std::uint32_t m_nextLineId = kFirstCounter;
};
