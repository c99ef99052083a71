#include "sip/server/CUserPool.h"

#include "sip/message/sip_util.h"


namespace {

constexpr int kErrorStart = 217;
constexpr int kErrorNoUser = 224;
constexpr int kErrorLoginLength = 225;
constexpr int kErrorExists = 252;
constexpr int kErrorAttached = 277;

}  // namespace

CUserPool::CUserPool()
{
    m_users.InitHashTable(kBuckets);
    m_index.InitHashTable(kBuckets);
    m_byRegId.InitHashTable(kBuckets);
}

CUserPool::~CUserPool()
{
    // Nothing queued may run against the freed tables.
    DetachThread();
    m_due.clear();
    m_index.RemoveAll();
    m_byRegId.RemoveAll();
    m_users.DeleteAll();
}

CQuorString CUserPool::TableKey(const char* name)
{
    CQuorString key(name);
    key.MakeLower();
    return key;
}

CQuorString CUserPool::MakeIndexKey(const char* loginName, const CPeerAddrSIP& peer)
{
    CQuorString peerKey;
    peer.GetKey(peerKey);
    if (peerKey.IsEmpty())
        return CQuorString();
    CQuorString key;
    sip_join(key, {loginName ? loginName : "", ":", peerKey.GetBuffer()});
    // Phones do not all keep the letter case the host gave the user; the
    // peer's part is lower case already.
    key.MakeLower();
    return key;
}

bool CUserPool::AddUser(const char* name, const char* password, const char* codecs)
{
    if (!m_attached) {
        if (!AttachThread()) {
            m_lastError = kErrorStart;
            return false;
        }
        m_attached = true;
    }
    if (CQuorString::IsEmptyText(name)) {
        m_lastError = kErrorLoginLength;
        return false;
    }
    const CQuorString key = TableKey(name);
    if (CUserSIP* existing = m_users.Lookup(key)) {
        existing->SetPasswordCodecs(password, codecs);
        return true;
    }
    auto* user = new CUserSIP(name, codecs, password);
    if (!m_users.SetAtNew(key, user)) {
        delete user;
        m_lastError = kErrorExists;
        return false;
    }
    return true;
}

bool CUserPool::AttachUser(const char* newName, const char* rootName)
{
    CUserSIP* root = FindUser(rootName);
    if (!root) {
        m_lastError = kErrorNoUser;
        return false;
    }
    if (root->IsAttached()) {
        m_lastError = kErrorAttached;
        return false;
    }
    const CQuorString key = TableKey(newName);
    if (key.IsEmpty() || m_users.Contains(key)) {
        m_lastError = kErrorExists;
        return false;
    }
    auto* entry = new CUserSIP(root, newName);
    if (!m_users.SetAtNew(key, entry)) {
        delete entry;
        m_lastError = kErrorExists;
        return false;
    }
    return true;
}

void CUserPool::DeleteRecord(CUserSIP* user)
{
    TakeOutOfIndex(user);
    CUserSIP* inTable = nullptr;
    const CQuorString key = TableKey(user->GetName());
    if (m_users.Lookup(key, inTable) && inTable == user)
        m_users.RemoveKey(key);
    delete user;
}

void CUserPool::RemoveUser(const char* name)
{
    CUserSIP* user = FindUser(name);
    if (!user)
        return;
    if (!user->IsAttached()) {
        // Each entry leaves the root's list as it is deleted.
        while (CUserSIP* entry = user->GetFirstAttached())
            DeleteRecord(entry);
    }
    DeleteRecord(user);
}

CUserSIP* CUserPool::FindUser(const char* name) const
{
    if (CQuorString::IsEmptyText(name))
        return nullptr;
    return m_users.Lookup(TableKey(name));
}

CUserSIP* CUserPool::FindRegistered(const char* loginName, const CPeerAddrSIP& peer) const
{
    const CQuorString key = MakeIndexKey(loginName, peer);
    return key.IsEmpty() ? nullptr : m_index.Lookup(key);
}

CUserSIP* CUserPool::FindByRegId(std::uint64_t regId) const
{
    return regId ? m_byRegId.Lookup(regId) : nullptr;
}

void CUserPool::ListDue(CUserSIP* user)
{
    user->StartCountDown(&m_sweeps);
    const DueKey key{user->DueSweep(), ++m_dueSeq};
    user->SetDue(key.sweep, key.seq);
    m_due.emplace(key, user);
}

void CUserPool::UnlistDue(CUserSIP* user)
{
    if (const std::uint64_t seq = user->GetDueSeq()) {
        m_due.erase(DueKey{user->GetDueListed(), seq});
        user->SetDue(0, 0);
        user->StopCountDown();
    }
}

void CUserPool::TakeOutOfIndex(CUserSIP* user)
{
    UnlistDue(user);
    const CQuorString& key = user->GetContactKey();
    if (!key.IsEmpty()) {
        CUserSIP* indexed = nullptr;
        if (m_index.Lookup(key, indexed) && indexed == user)
            m_index.RemoveKey(key);
        user->SetContactKey("");
    }
    if (const std::uint64_t id = user->GetRegId()) {
        CUserSIP* indexed = nullptr;
        if (m_byRegId.Lookup(id, indexed) && indexed == user)
            m_byRegId.RemoveKey(id);
    }
}

void CUserPool::PutIntoIndex(CUserSIP* user, std::uint64_t regId)
{
    const CQuorString key = MakeIndexKey(user->GetLoginName(), user->GetPeerAddr());
    if (!key.IsEmpty()) {
        // Another record registered from the same source under the same
        // login (an attached entry, or a root user re-added) gives way: the
        // source has one binding per login.
        if (CUserSIP* previous = m_index.Lookup(key)) {
            m_index.RemoveKey(key);
            previous->SetContactKey("");
            UnlistDue(previous);
        }
        if (m_index.SetAtNew(key, user)) {
            user->SetContactKey(key);
            ListDue(user);
        }
    }
    user->SetRegId(regId);
    if (regId) {
        m_byRegId.RemoveKey(regId);
        m_byRegId.SetAtNew(regId, user);
    }
}

bool CUserPool::SetRegistered(const CMsgSIP* request, CUserSIP* user, const CPeerAddrSIP& peer, int expiry,
                              std::uint64_t regId)
{
    if (!user)
        return false;
    const std::uint64_t id = regId ? regId : user->GetRegId();
    TakeOutOfIndex(user);
    if (request)
        user->Register(*request, peer, expiry);
    else
        user->Refresh(peer, expiry);
    PutIntoIndex(user, id);
    return !user->GetContactKey().IsEmpty();
}

void CUserPool::Unregister(CUserSIP* user)
{
    if (!user)
        return;
    TakeOutOfIndex(user);
    user->SetRegId(0);
    user->Unregister();
    if (user->IsAttached()) {
        m_removals.AddTail(CQuorString(user->GetName()));
        // Without the job the entry stays until its root or the pool goes.
        Post(kJobRemoveQueued, nullptr, 0, nullptr);
    }
}

void CUserPool::SweepExpired()
{
    // Only the records due at this sweep are visited, in the order they
    // were indexed: the cost follows the expiries, not the users registered.
    ++m_sweeps;
    while (!m_due.empty() && m_due.begin()->first.sweep <= m_sweeps) {
        CUserSIP* user = m_due.begin()->second;
        Unregister(user);
        // Unregister has unlisted it; this keeps the walk finite should a
        // record ever be listed without being in the index.
        if (!m_due.empty() && m_due.begin()->second == user && m_due.begin()->first.sweep <= m_sweeps)
            UnlistDue(user);
        OnUnRegisterUser(user, 1);
    }
}

void CUserPool::OnRun(int id, void*, std::intptr_t, CQuorRunnableNodeUI*)
{
    if (id != kJobRemoveQueued)
        return;
    while (!m_removals.IsEmpty()) {
        const CQuorString name = m_removals.RemoveHead();
        CUserSIP* user = FindUser(name);
        // An entry that registered again meanwhile stays.
        if (user && user->IsAttached() && !user->IsRegistered())
            RemoveUser(name);
    }
}
