/*
 * Keeps each line's settings in one record reachable through two indexes, by id and by lower-cased
 * name. AddLineInfo enters the same pointer in both and RemoveLineInfo takes it out of both before
 * deleting it, so the indexes must change together. Name lookups go through NameKey, as insertion
 * does, which makes them independent of letter case.
 */
#include "telephony/CQuorLineTableSIP.h"

CQuorLineTableSIP::CQuorLineTableSIP() = default;

CQuorLineTableSIP::~CQuorLineTableSIP()
{
    RemoveAll();
}

void CQuorLineTableSIP::RemoveAll()
{
    // The name index shares the entries; only the id index owns them.
    m_byName.RemoveAll();
    m_byId.DeleteAll();
}

CQuorString CQuorLineTableSIP::NameKey(const char* lineName)
{
    CQuorString key(lineName);
    key.MakeLower();
    return key;
}

std::int32_t CQuorLineTableSIP::AllocateId()
{
    // Ids 0 and -1 mean "no line" to the layers around: both are stepped
    // over by 10. An id in use is passed over by the same step; at most
    // GetCount() + 1 candidates are needed, as every step gives a new id.
    for (;;) {
        // Normally one step: 231 gives 232. At the wrap, 0xFFFFFFFE steps to 0xFFFFFFFF and is
        // moved on to 9, and 0xFFFFFFFF steps to 0 and is moved on to 10.
        std::uint32_t candidate = m_nextLineId + 1u;
        if (candidate == 0u || candidate == 0xFFFFFFFFu)
            candidate += 10u;
        // Saved even when the id turns out to be taken; otherwise the next pass would test the
        // same candidate forever.
        m_nextLineId = candidate;
        // Past 2147483647 the cast gives negative ids, which are valid, so callers must compare
        // with -1 and not test for less than 0.
        if (!m_byId.Contains(static_cast<std::int32_t>(candidate)))
            return static_cast<std::int32_t>(candidate);
    }
}

std::int32_t CQuorLineTableSIP::AddLineInfo(const char* lineName, std::int32_t lineType, const char* displayName,
                                            const char* userName, const char* authLogin, const char* authPwd,
                                            const char* domainRealm, const char* serverAddr, std::int32_t serverPort,
                                            const char* audioCodecList)
{
    if (CQuorString::IsEmptyText(lineName))
        return -1;
    // "Trunk" and "TRUNK" give the same key, so the second is refused. Both refusals come before
    // the allocation, so they use up no id and leave nothing to free.
    const CQuorString key = NameKey(lineName);
    if (m_byName.Contains(key))
        return -1;
    auto* info = new CQuorLineInfoSIP;
    info->lineId = AllocateId();
    // The name keeps its given letter case here; the folded form serves as the index key.
    info->lineName = lineName;
    info->userName = userName;
    info->authLogin = authLogin;
    info->authPwd = authPwd;
    info->displayName = displayName;
    info->domainRealm = domainRealm;
    info->audioCodecList = audioCodecList;
    info->lineType = lineType;
    info->serverAddr = serverAddr;
    info->serverPort = serverPort;
    m_byName.SetAtNew(key, info);
    m_byId.SetAtNew(info->lineId, info);
    return info->lineId;
}

const CQuorLineInfoSIP* CQuorLineTableSIP::FindByName(const char* lineName) const
{
    if (CQuorString::IsEmptyText(lineName))
        return nullptr;
    return m_byName.Lookup(NameKey(lineName));
}

std::int32_t CQuorLineTableSIP::FindLineId(const char* lineName) const
{
    const CQuorLineInfoSIP* info = FindByName(lineName);
    return info ? info->lineId : -1;
}

bool CQuorLineTableSIP::GetLineByName(const char* lineName, std::int32_t& lineId, CQuorString& displayName,
                                      CQuorString& userName, CQuorString& audioCodecList) const
{
    const CQuorLineInfoSIP* info = FindByName(lineName);
    if (!info)
        return false;
    lineId = info->lineId;
    displayName = info->displayName;
    userName = info->userName;
    audioCodecList = info->audioCodecList;
    return true;
}

bool CQuorLineTableSIP::GetLineById(std::int32_t lineId, CQuorString& lineName, CQuorString& userName,
                                    CQuorString& audioCodecList) const
{
    const CQuorLineInfoSIP* info = FindById(lineId);
    if (!info)
        return false;
    lineName = info->lineName;
    userName = info->userName;
    audioCodecList = info->audioCodecList;
    return true;
}

CQuorString CQuorLineTableSIP::GetLineName(std::int32_t lineId) const
{
    const CQuorLineInfoSIP* info = FindById(lineId);
    return info ? info->lineName : CQuorString();
}

void CQuorLineTableSIP::RemoveLineInfo(const char* lineName)
{
    if (CQuorString::IsEmptyText(lineName))
        return;
    CQuorLineInfoSIP* info = nullptr;
    if (!m_byName.Detach(NameKey(lineName), info))
        return;
    // The id is read from the record, so this has to come before the delete; a pointer left in the
    // id index would dangle.
    m_byId.RemoveKey(info->lineId);
    delete info;
}
