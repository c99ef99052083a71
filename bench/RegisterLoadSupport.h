// The digest registration load that the registrar benchmarks share: one sipp
// scenario (REGISTER, 401, REGISTER with digest, 200), its user file with a
// password per user, a host that answers every OnRegisterUser with
// Authenticate through a job of its own on the server thread, and a server
// started on that thread with the users added.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "bench/BenchWorker.h"
#include "bench/SipLoadSupport.h"
#include "sip/server/CMainServerSIP.h"
#include "sip/server/CRegisterSIP.h"

namespace quorbench {

// The password of user number i; kamailio's config derives it the same way.
inline std::string RegisterPassword(int i) { return "pw-u" + std::to_string(i); }
inline std::string RegisterUser(int i) { return "u" + std::to_string(i); }

// The host: each registration is decided by a job of its own on the server
// thread, after the event has left it.
class RegisterHost : public Worker {
public:
    static constexpr int kDecide = 2;
    CMainServerSIP* server = nullptr;
    long decided = 0;
    long refused = 0;

protected:
    void OnCall(int id, void* p1, std::intptr_t p2) override
    {
        if (id != kDecide) {
            Worker::OnCall(id, p1, p2);
            return;
        }
        CRegisterSIP* t = server->GetRegisterPool().FindByRegId(static_cast<std::uint64_t>(p2));
        CUserSIP* user = t ? server->GetUserPool().FindUser(t->GetAccountName()) : nullptr;
        if (t && user && t->Authenticate(user) == 0)
            ++decided;
        else
            ++refused;
    }
};

class RegisterHostEvents : public QuietServerEvents {
public:
    explicit RegisterHostEvents(RegisterHost& host) : m_host(host) {}
    void OnRegisterUser(const char*, const char*, const char*, const char*, int, std::uint64_t regId) override
    {
        m_host.PostCall(RegisterHost::kDecide, nullptr, static_cast<std::intptr_t>(regId), false, false);
    }

private:
    RegisterHost& m_host;
};

// Starts the server thread of host, the server on it with users u0.. and
// UDP on the loopback; the server's port, or -1.
inline int StartRegistrar(RegisterHost& host, RegisterHostEvents& events, int users)
{
    if (!host.StartThreadEx("xQuorServerThreadSIP", 4000000, false))
        return -1;
    int port = -1;
    OnWorker(host, [&] {
        host.server = new CMainServerSIP;
        host.server->Start(&events);
        for (int i = 0; i < users; ++i)
            host.server->GetUserPool().AddUser(RegisterUser(i).c_str(), RegisterPassword(i).c_str(), "");
        port = OpenLoopbackUdp(*host.server);
    });
    return port;
}

inline void StopRegistrar(RegisterHost& host)
{
    OnWorker(host, [&] {
        host.server->Stop();
        delete host.server;
        host.server = nullptr;
    });
}

// register.xml and users.csv in dir, the users read in turn, again from the
// first after the last.
inline void WriteRegisterFiles(const std::string& dir, int users)
{
    std::ofstream(dir + "/register.xml") << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="register">
  <send><![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[field0]@[remote_ip]>;tag=[pid]b[call_number]
      To: <sip:[field0]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 1 REGISTER
      Contact: <sip:[field0]@[local_ip]:[local_port]>
      Expires: 3600
      Max-Forwards: 70
      Content-Length: 0

  ]]></send>
  <recv response="100" optional="true"/>
  <recv response="401" auth="true"/>
  <send><![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch];rport
      From: <sip:[field0]@[remote_ip]>;tag=[pid]b[call_number]
      To: <sip:[field0]@[remote_ip]>
      Call-ID: [call_id]
      CSeq: 2 REGISTER
      Contact: <sip:[field0]@[local_ip]:[local_port]>
      Expires: 3600
      Max-Forwards: 70
      [field2]
      Content-Length: 0

  ]]></send>
  <recv response="100" optional="true"/>
  <recv response="200"/>
</scenario>
)";
    // sipp 3.6 cannot nest a field inside its authentication keyword (it
    // ends the keyword at the field's bracket and sends a line that is no
    // header, which a registrar must refuse); a field may hold the whole
    // keyword instead.
    std::ofstream csv(dir + "/users.csv");
    csv << "SEQUENTIAL\n";
    for (int i = 0; i < users; ++i)
        csv << RegisterUser(i) << ";" << RegisterPassword(i) << ";[authentication username=" << RegisterUser(i)
            << " password=" << RegisterPassword(i) << "]\n";
}

// Runs the scenario of dir against 127.0.0.1:port until calls registrations
// are done, rate of them per ratePeriodMs; extra goes on sipp's command line.
// True when every one of them succeeded.
inline bool RunRegisterSipp(const std::string& dir, int port, int calls, int rate, int timeoutSeconds = 120,
                            int ratePeriodMs = 1000, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args{kSipp, "127.0.0.1:" + std::to_string(port), "-sf", dir + "/register.xml", "-inf",
                                  dir + "/users.csv", "-t", "u1", "-m", std::to_string(calls), "-r",
                                  std::to_string(rate), "-rp", std::to_string(ratePeriodMs), "-i", "127.0.0.1",
                                  "-nostdin", "-buff_size", "4194304", "-timeout",
                                  std::to_string(timeoutSeconds) + "s", "-timeout_error"};
    args.insert(args.end(), extra.begin(), extra.end());
    const pid_t pid = Spawn(args, dir + "/sipp.log");
    return pid > 0 && Wait(pid) == 0;
}

}  // namespace quorbench
