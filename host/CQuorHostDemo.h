#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QObject>
#include <QString>

class QProcess;
class QTemporaryDir;
class QTimer;

namespace quor::host {

// Where the demo finds what it needs; filled from the build by default.
struct CQuorHostDemoPaths {
    std::string component;          // QuorServerLumo.so
    std::string registerTool;       // quor_com_register
    std::string standInScript;      // the stand-in AI service of the test peers
    std::string python = "/usr/bin/python3";
    std::string sipp = "/usr/bin/sipp";
    std::string openssl = "/usr/bin/openssl";

    static CQuorHostDemoPaths FromBuild();
};

// The demo: a private registration store with the component registered in
// it, the stand-in AI service on the loopback with its own CA (the
// registration's endpoint options pointing at it), then, once the server runs, one sipp call
// to it. It never touches the user's own store.
class CQuorHostDemo final : public QObject {
    Q_OBJECT
public:
    explicit CQuorHostDemo(CQuorHostDemoPaths paths);
    ~CQuorHostDemo() override;

    // Checks that everything is there; why says what is missing.
    bool Check(std::string& why) const;
    // Makes the store, registers the component, starts the stand-in. Run
    // before the component's object is created.
    bool Prepare(std::string& why);
    // The service key the stand-in accepts.
    static std::string ServiceKey();
    // Places one call to the server on the loopback port; done gets sipp's
    // verdict (true: the call went through) once it ends or the bound passes.
    void PlaceCall(int serverPort, std::function<void(bool ok, const std::string& summary)> done);

private:
    bool RunTool(const QString& program, const QStringList& args, std::string& why);
    void Finish(bool ok, const std::string& summary);

    CQuorHostDemoPaths m_paths;
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcess* m_standIn = nullptr;
    QProcess* m_sipp = nullptr;
    QTimer* m_bound = nullptr;
    std::function<void(bool, const std::string&)> m_done;
};

}  // namespace quor::host
