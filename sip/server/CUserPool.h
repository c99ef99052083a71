#pragma once
#include <cstdint>
#include <map>

#include "runtime/CQuorHash.h"
#include "runtime/CQuorList.h"
#include "runtime/CQuorRunnableUILib.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"
#include "sip/server/CMainHandleSIP.h"
#include "sip/server/CUserSIP.h"

// The registrar's users: the user table by name (ASCII case folded), the
// registration index by login name and source address, and the index by
// registration id. Owns every record. Attached entries that un-register are
// deleted by a job posted to the pool's own thread, after the current job,
// so the caller that un-registered one may still use it. Server thread only.
class CUserPool : public CQuorRunnableUILib, public CMainHandleSIP {
public:
    static constexpr std::uint32_t kBuckets = 16384;
    static constexpr int kJobRemoveQueued = 101;

    CUserPool();
    ~CUserPool() override;

    // A new root user, or new password and codecs for an existing one. The
    // first call binds the pool to the calling thread (217 when it cannot).
    // 225 for an empty name, 252 when the record cannot be entered.
    bool AddUser(const char* name, const char* password, const char* codecs);
    // A new entry of newName attached to rootName: 224 without that root,
    // 277 when it is an attached entry itself, 252 when newName exists.
    bool AttachUser(const char* newName, const char* rootName);
    // The user and, for a root user, every entry attached to it, out of all
    // tables and deleted.
    void RemoveUser(const char* name);

    CUserSIP* FindUser(const char* name) const;
    // The record registered from peer under that login name; null when none.
    CUserSIP* FindRegistered(const char* loginName, const CPeerAddrSIP& peer) const;
    CUserSIP* FindByRegId(std::uint64_t regId) const;

    // Records a registration (request given) or a refresh (request null) in
    // user and indexes it again under its new source. regId 0 keeps the id
    // the user was indexed under.
    bool SetRegistered(const CMsgSIP* request, CUserSIP* user, const CPeerAddrSIP& peer, int expiry,
                       std::uint64_t regId = 0);
    // Out of the indexes and its registration cleared; an attached entry is
    // then deleted by a posted job.
    void Unregister(CUserSIP* user);
    // Every 10 s: registrations past their expiry are un-registered and the
    // server hears OnUnRegisterUser with flag 1.
    void SweepExpired();

    int GetLastError() const { return m_lastError; }
    std::uint32_t GetUserCount() const { return m_users.GetCount(); }
    std::uint32_t GetRegisteredCount() const { return m_index.GetCount(); }
    std::int64_t GetQueuedRemovalCount() const { return m_removals.GetCount(); }

    // The registration index key: the login name (lower case) and the peer
    // key, "%s:%s"; empty without a peer address.
    static CQuorString MakeIndexKey(const char* loginName, const CPeerAddrSIP& peer);

    void OnRun(int id, void* p1, std::intptr_t p2, CQuorRunnableNodeUI* payload) override;

private:
    static CQuorString TableKey(const char* name);
    void TakeOutOfIndex(CUserSIP* user);
    // The expiry order of the indexed records, which the sweep walks.
    void ListDue(CUserSIP* user);
    void UnlistDue(CUserSIP* user);
    void PutIntoIndex(CUserSIP* user, std::uint64_t regId);
    // Out of every table and deleted.
    void DeleteRecord(CUserSIP* user);

    bool m_attached = false;
    int m_lastError = 0;
    CQuorHash<CQuorString, CUserSIP*> m_users;
    CQuorHash<CQuorString, CUserSIP*> m_index;
    CQuorHash<std::uint64_t, CUserSIP*> m_byRegId;
    struct DueKey {
        std::uint64_t sweep;
        std::uint64_t seq;
        bool operator<(const DueKey& o) const { return sweep != o.sweep ? sweep < o.sweep : seq < o.seq; }
    };
    // Sweeps made so far, and every indexed record by the sweep that finds
    // it expired.
    std::uint64_t m_sweeps = 0;
    std::uint64_t m_dueSeq = 0;
    std::map<DueKey, CUserSIP*> m_due;
    CQuorList<CQuorString> m_removals;
};
