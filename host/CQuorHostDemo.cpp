#include "host/CQuorHostDemo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include "platform/com/ComRegistry.h"

namespace quor::host {

namespace {

constexpr int kToolMs = 60000;
// Longer than the 100 s limit given to sipp in PlaceCall, so sipp normally ends by itself and its
// output can be reported; this bound is the fallback.
constexpr int kCallBoundMs = 120000;

bool IsExecutable(const std::string& path)
{
    // isFile matters because a folder can carry the execute bit too.
    const QFileInfo info(QString::fromStdString(path));
    return info.isFile() && info.isExecutable();
}

}  // namespace

CQuorHostDemoPaths CQuorHostDemoPaths::FromBuild()
{
    // A path whose macro is not defined stays empty, and Check then reports it as missing. The
    // programs in /usr/bin keep the defaults of the struct.
    CQuorHostDemoPaths p;
#ifdef QUOR_HOST_COMPONENT_PATH
    p.component = QUOR_HOST_COMPONENT_PATH;
#endif
#ifdef QUOR_HOST_REGISTER_TOOL
    p.registerTool = QUOR_HOST_REGISTER_TOOL;
#endif
#ifdef QUOR_HOST_STANDIN_SCRIPT
    p.standInScript = QUOR_HOST_STANDIN_SCRIPT;
#endif
    return p;
}

CQuorHostDemo::CQuorHostDemo(CQuorHostDemoPaths paths) : m_paths(std::move(paths)) {}

CQuorHostDemo::~CQuorHostDemo()
{
    // Either pointer is null when Prepare failed early or no call was placed. A child gets 5 s to
    // end and is killed after that; the second wait lets it be gone before the folder is.
    for (QProcess* p : {m_sipp, m_standIn}) {
        if (p != nullptr && p->state() != QProcess::NotRunning) {
            p->closeWriteChannel();             // the stand-in ends when its stdin closes
            if (!p->waitForFinished(5000)) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }
    // Prepare points the roots into m_dir, whose folder is removed right after this body, when the
    // members are destroyed.
    com::SetStoreRoots("", "");
}

std::string CQuorHostDemo::ServiceKey()
{
    return "sk-standin";
}

bool CQuorHostDemo::Check(std::string& why) const
{
    if (m_paths.component.empty() || !QFileInfo(QString::fromStdString(m_paths.component)).isFile()) {
        why = "--demo needs the component QuorServerLumo.so, which this build does not have yet" +
              (m_paths.component.empty() ? std::string(" (no component target)") : " (" + m_paths.component + ")");
        return false;
    }
    // These are started as programs and so must be executable; the script checked below is only an
    // argument to python and just has to be a file.
    const std::pair<const std::string*, const char*> tools[] = {
        {&m_paths.registerTool, "the registration tool quor_com_register"},
        {&m_paths.python, "/usr/bin/python3 (with python3-aiortc and python3-aiohttp)"},
        {&m_paths.sipp, "sipp (package sip-tester)"},
        {&m_paths.openssl, "openssl"},
    };
    for (const auto& [path, what] : tools) {
        if (!IsExecutable(*path)) {
            why = std::string("--demo needs ") + what + ", not found at " + *path;
            return false;
        }
    }
    if (!QFileInfo(QString::fromStdString(m_paths.standInScript)).isFile()) {
        why = "--demo needs the stand-in AI service script, not found at " + m_paths.standInScript;
        return false;
    }
    return true;
}

bool CQuorHostDemo::RunTool(const QString& program, const QStringList& args, std::string& why)
{
    QProcess p;
    // Merged so that why also carries what the tool wrote to stderr.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // The wait also fails when the program cannot be started. The exit status is tested before the
    // code, which means nothing after a crash. A tool still running after the bound is killed when
    // p is destroyed.
    if (!p.waitForFinished(kToolMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        why = program.toStdString() + " failed: " + p.readAll().trimmed().toStdString();
        return false;
    }
    return true;
}

bool CQuorHostDemo::Prepare(std::string& why)
{
    if (!Check(why))
        return false;
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quor-demo-XXXXXX"));
    if (!m_dir->isValid()) {
        why = "cannot make a temporary folder";
        return false;
    }
    const QString dir = m_dir->path();
    const QString machineRoot = dir + QStringLiteral("/machine");
    const QString userRoot = dir + QStringLiteral("/user");
    QDir().mkpath(machineRoot);
    QDir().mkpath(userRoot);
    const QString openssl = QString::fromStdString(m_paths.openssl);
    // A CA of the demo's own and a certificate for 127.0.0.1 signed by it.
    {
        // The block closes, and so flushes, this file before openssl reads it below.
        QFile ext(dir + QStringLiteral("/leaf.ext"));
        if (!ext.open(QIODevice::WriteOnly)) {
            why = "cannot write in the temporary folder";
            return false;
        }
        // TLS clients match an IP address against the subjectAltName entries, so the address must
        // be listed here and not only in the CN.
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    }
    const QString ca = dir + QStringLiteral("/ca");
    const QString leaf = dir + QStringLiteral("/leaf");
    // The signing step needs the files of both steps before it, and the || chain stops at the
    // first failure with why already filled in. -nodes leaves the keys unencrypted, so no step
    // waits for a passphrase.
    if (!RunTool(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "1", "-subj", "/CN=quor-demo-ca",
                           "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                           "keyUsage=critical,keyCertSign,cRLSign"},
                 why) ||
        !RunTool(openssl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                           leaf + ".key", "-out", leaf + ".csr", "-subj", "/CN=127.0.0.1"},
                 why) ||
        !RunTool(openssl, {"x509", "-req", "-in", leaf + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key",
                           "-CAcreateserial", "-days", "1", "-out", leaf + ".pem", "-extfile", dir + "/leaf.ext"},
                 why))
        return false;
    // The stand-in; its first line names its port.
    m_standIn = new QProcess(this);
    // Kept apart so that error output cannot mix into the port line, and can be quoted by itself
    // when the start fails.
    m_standIn->setProcessChannelMode(QProcess::SeparateChannels);
    m_standIn->start(QString::fromStdString(m_paths.python),
                     {QString::fromStdString(m_paths.standInScript), "--port", "0", "--cert", leaf + ".pem", "--key",
                      leaf + ".key", "--api-key", QString::fromStdString(ServiceKey()), "--log",
                      dir + "/standin.log", "--max-seconds", "300"});
    int port = 0;
    // Only whole lines are parsed, so a number that has half arrived is not taken. "PORT 41234"
    // gives 41234; other lines are skipped, and a port that is not a number gives 0, so the wait
    // goes on. It ends with port 0 when 30 s pass without output or the process exits.
    while (port == 0 && m_standIn->waitForReadyRead(30000)) {
        while (m_standIn->canReadLine()) {
            const QByteArray line = m_standIn->readLine().trimmed();
            if (line.startsWith("PORT "))
                port = line.mid(5).toInt();
        }
    }
    if (port <= 0) {
        why = "the stand-in AI service did not start: " + m_standIn->readAllStandardError().toStdString();
        return false;
    }
    // The component, registered in the private store only, its AI endpoint
    // the stand-in.
    if (!RunTool(QString::fromStdString(m_paths.registerTool),
                 {"--user", "--machine-root", machineRoot, "--user-root", userRoot, "--ai-host", "127.0.0.1",
                  "--ai-port", QString::number(port), "--ai-trust-file", ca + ".pem",
                  QString::fromStdString(m_paths.component)},
                 why))
        return false;
    // Comes last, so a failure above leaves this process's store roots as they were.
    com::SetStoreRoots(machineRoot.toStdString(), userRoot.toStdString());
    return true;
}

// Returns at once. The result comes later through this thread's event loop, which must therefore
// be running.
void CQuorHostDemo::PlaceCall(int serverPort, std::function<void(bool, const std::string&)> done)
{
    m_done = std::move(done);
    // A local port for sipp that nothing else holds right now.
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    const quint16 localPort = probe.localPort();
    probe.close();
    m_sipp = new QProcess(this);
    m_sipp->setProcessChannelMode(QProcess::MergedChannels);
    // The output is cut to its last 2000 bytes, where sipp's closing statistics are.
    connect(m_sipp, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        Finish(status == QProcess::NormalExit && code == 0,
               "sipp: " + m_sipp->readAll().trimmed().right(2000).toStdString());
    });
    m_bound = new QTimer(this);
    m_bound->setSingleShot(true);
    // kill() does not wait for the process, so the finished signal still follows; by then Finish
    // has emptied m_done and ignores it.
    connect(m_bound, &QTimer::timeout, this, [this] {
        m_sipp->kill();
        Finish(false, "sipp: the call did not end in time");
    });
    m_bound->start(kCallBoundMs);
    // The built-in caller scenario, limited to one call in total and one at a time, with the call
    // held for 10000 ms.
    m_sipp->start(QString::fromStdString(m_paths.sipp),
                  {"-sn", "uac", "-s", "1000", "-i", "127.0.0.1", "-p", QString::number(localPort), "-m", "1", "-l",
                   "1", "-d", "10000", "-timeout", "100", "-nostdin", "-buff_size", "1048576",
                   QStringLiteral("127.0.0.1:%1").arg(serverPort)});
}

void CQuorHostDemo::Finish(bool ok, const std::string& summary)
{
    // m_done doubles as the mark that a result is still awaited.
    if (!m_done)
        return;
    if (m_bound != nullptr)
        m_bound->stop();
    // Emptied before the callback runs, so a nested or late Finish does nothing. The explicit null
    // is needed because a moved-from std::function is in an unspecified state.
    auto done = std::move(m_done);
    m_done = nullptr;
    done(ok, summary);
}

}  // namespace quor::host
