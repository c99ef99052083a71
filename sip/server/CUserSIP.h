#pragma once
#include <cstdint>

#include "runtime/CQuorList.h"
#include "runtime/CQuorString.h"
#include "sip/message/CMsgSIP.h"
#include "sip/message/CPeerAddrSIP.h"

// The record of one registrar user: a root user made by AddUser, or an entry
// attached to a root user by AttachRegister, which registers under its own
// name with the root's credentials and codecs. The user pool owns every
// record and keeps it in its tables; a record only remembers the key it is
// indexed under. Server thread only.
class CUserSIP {
public:
    // A root user: name, contact user and auth user are the name.
    CUserSIP(const char* name, const char* codecs, const char* password);
    // An entry attached to root under its own name; its contact user is the
    // root's name, so its registrations are indexed under the root's login.
    CUserSIP(CUserSIP* root, const char* name);
    ~CUserSIP();                                          // detaches first
    CUserSIP(const CUserSIP&) = delete;
    CUserSIP& operator=(const CUserSIP&) = delete;

    // Joins root's two lists (an entry of another root leaves that first).
    void Attach(CUserSIP* root, const char* name);
    // Leaves the root's lists, cuts the entries attached here loose (they
    // lose their root) and lets go of the peer address.
    void Detach();

    void SetPasswordCodecs(const char* password, const char* codecs);
    // The registration index stores the key it entered the record under,
    // and the empty text when it takes the record out.
    void SetContactKey(const char* key) { m_contactKey = key; }
    const CQuorString& GetContactKey() const { return m_contactKey; }
    // The registration id the record is indexed under; 0 when none.
    void SetRegId(std::uint64_t id) { m_regId = id; }
    std::uint64_t GetRegId() const { return m_regId; }

    // A registration: contact host from the top Via (0.0.0.0 without one),
    // expiry, registered, time now, peer address with its connection id for
    // TCP and TLS, domain from the To host.
    void Register(const CMsgSIP& request, const CPeerAddrSIP& peer, int expiry);
    // A refresh: expiry, registered, peer address and connection id.
    void Refresh(const CPeerAddrSIP& peer, int expiry);
    // Not registered any more. The contact user goes back to the login name
    // (the root's name for an attached entry), so a phone that registers
    // again is found by its refreshes and by the source classification.
    void Unregister();
    // Called every 10 s: expired once the remaining expiry is below -10,
    // otherwise 10 s are taken off.
    void CountDown(bool& expired);

    // The same count-down kept by a sweep counter instead of a call per
    // sweep: from StartCountDown on, the remaining expiry is the expiry less
    // 10 s for every sweep the counter has counted since, and DueSweep is
    // the number of the sweep that finds it expired. StopCountDown keeps the
    // remaining expiry as it stands.
    void StartCountDown(const std::uint64_t* sweeps);
    void StopCountDown();
    std::uint64_t DueSweep() const;
    // The sweep-order key the pool filed the record under; seq 0 when none.
    std::uint64_t GetDueSeq() const { return m_dueSeq; }
    std::uint64_t GetDueListed() const { return m_dueListed; }
    void SetDue(std::uint64_t sweep, std::uint64_t seq)
    {
        m_dueListed = sweep;
        m_dueSeq = seq;
    }

    // Follow the root chain: an attached entry uses the root's credentials
    // and codecs; the name is the entry's own.
    const CQuorString& GetName() const { return m_name; }
    const CQuorString& GetAuthUser() const;
    const CQuorString& GetPassword() const;
    const CQuorString& GetCodecs() const;
    const CQuorString& GetDomain() const { return m_domain; }
    const CQuorString& GetContactHost() const { return m_contactHost; }
    // The Contact value of the REGISTER that made the registration: the
    // binding a query of the address-of-record is told of.
    const CQuorString& GetContact() const { return m_contact; }
    // The name its registrations are indexed under.
    const CQuorString& GetLoginName() const { return m_contactUser; }
    bool IsRegistered() const { return m_registered; }
    bool IsAttached() const { return m_root != nullptr; }
    CUserSIP* GetRoot() const { return m_root; }
    // The root user at the top of the chain; this record for a root user.
    const CUserSIP* GetTopRoot() const;
    int GetExpiry() const;
    std::int64_t GetRegisterTime() const { return m_registerTime; }
    long long GetConnectionId() const { return m_connectionId; }
    const CPeerAddrSIP& GetPeerAddr() const { return m_peer; }
    std::int64_t GetAttachedCount() const { return m_attached.GetCount(); }
    CUserSIP* GetFirstAttached() const { return m_attached.IsEmpty() ? nullptr : m_attached.GetHead()->value; }

    // Addresses an out-of-dialog request (a call, MESSAGE, SUBSCRIBE or
    // NOTIFY) to this registered user: request URI at the registered contact
    // host and port with its transport, From and To at the user's domain,
    // the Contact user, and the registered address as destination. From is
    // the caller pair, or the target pair when the caller pair is empty; the
    // target user defaults to the login name; the Contact user is contactUser,
    // else the caller user, else the caller display. authUser and authPassword
    // get the user's credentials. False when the user has no registered
    // address or a header cannot be set.
    bool AddressRequest(CMsgSIP& request, const char* callerDisplay, const char* callerUser,
                        const char* targetDisplay, const char* targetUser, const char* contactUser,
                        CQuorString& authUser, CQuorString& authPassword) const;
    // The Contact user AddressRequest gives a request: contactUser, else the
    // caller user, else the caller display.
    static const char* ContactUserFor(const char* callerDisplay, const char* callerUser, const char* contactUser);

private:
    void SetPeer(const CPeerAddrSIP& peer);

    CUserSIP* m_root = nullptr;
    // Kept by a root user; an attached entry holds its places in both.
    CQuorList<CUserSIP*> m_attached;
    CQuorList<CQuorString> m_attachedNames;
    CQuorList<CUserSIP*>::Node* m_attachedPos = nullptr;
    CQuorList<CQuorString>::Node* m_attachedNamePos = nullptr;

    CQuorString m_contactKey;
    CQuorString m_codecs;
    CQuorString m_name;
    CQuorString m_contactUser;
    CQuorString m_authUser;
    CQuorString m_password;
    CQuorString m_domain;
    CQuorString m_contact;
    int m_expiry = -1;
    bool m_registered = false;
    std::int64_t m_registerTime = -1;
    long long m_connectionId = 0;
    CQuorString m_contactHost{"0.0.0.0"};
    CPeerAddrSIP m_peer;
    std::uint64_t m_regId = 0;
    const std::uint64_t* m_sweeps = nullptr;
    std::uint64_t m_sweepBase = 0;
    std::uint64_t m_dueSeq = 0;
    std::uint64_t m_dueListed = 0;
};
