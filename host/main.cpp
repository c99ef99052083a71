// Project: the host program. Starts the component as a SIP server on a
// listen port, answers each call with an AI agent and logs the events.
//
//   Project [--headless] [--demo] [--port N] [--add-line] [SETTINGS_FILE]
//
// The settings file holds the AI service key, the test line and the users'
// passwords (see HostSettings.h); it must be readable by its owner only.
// --headless runs without a window, starts the server at once and writes
// the log to standard output; --port picks its listen port (8060 by
// default), --add-line adds the test line after the start. --demo adds the
// stand-in AI service and one sipp call, then exits with the call's verdict.
// SIGTERM or SIGINT stop the server and end the program with status 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTimer>

#include "host/CQuorHostDemo.h"
#include "host/CQuorHostPump.h"
#include "host/HostSettings.h"
#include "host/TMainForm.h"
#include "host/TQuorServerExCOM.h"
#include "platform/HostProcess.h"

namespace {

using namespace quor::host;

struct Options {
    bool headless = false;
    bool demo = false;
    bool addLine = false;
    std::int32_t port = 8060;
    std::string settingsFile;
};

int Usage(const char* why)
{
    if (why != nullptr)
        std::fprintf(stderr, "Project: %s\n", why);
    std::fprintf(stderr, "usage: Project [--headless] [--demo] [--port N] [--add-line] [SETTINGS_FILE]\n");
    return 2;
}

std::optional<int> ParseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--headless") {
            o.headless = true;
        } else if (arg == "--demo") {
            o.demo = true;
        } else if (arg == "--add-line") {
            o.addLine = true;
        } else if (arg == "--port" && i + 1 < argc) {
            if (!ParseListenPortText(argv[++i], o.port) || o.port < 1 || o.port > 65535)
                return Usage("--port takes a number from 1 to 65535");
        } else if (arg == "--help" || arg == "-h") {
            Usage(nullptr);
            return 0;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else if (o.settingsFile.empty()) {
            o.settingsFile = arg;
        } else {
            return Usage("only one settings file");
        }
    }
    return std::nullopt;
}

class CStdoutView final : public IQuorHostView {
public:
    void SetStatus(const std::string& text) override
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
};

void Say(const std::string& text)
{
    std::fprintf(stderr, "Project: %s\n", text.c_str());
}

// The demo's call once the server runs; ends the program with its verdict.
void RunDemoCall(CQuorHostDemo& demo, std::int32_t port, int& exitCode)
{
    demo.PlaceCall(port, [&exitCode](bool ok, const std::string& summary) {
        Say(summary);
        Say(ok ? "demo call completed" : "demo call failed");
        exitCode = ok ? 0 : 1;
        QCoreApplication::quit();
    });
}

int RunHeadless(const Options& o, CQuorHostSettings settings, CQuorHostDemo* demo)
{
    int exitCode = 0;
    CQuorHostPump pump;
    if (!pump.Ok()) {
        Say("cannot enter the COM apartment");
        return 1;
    }
    CStdoutView view;
    TQuorServerExCOM controller(&view, std::move(settings));
    bool stopping = false;
    pump.WatchTermination([&] {
        stopping = true;
        controller.StopServer();
        view.SetStatus("Server stopped.");
        QCoreApplication::quit();
    });
    if (!controller.StartServer(o.port)) {
        view.SetStatus("Server is not running [Failed]");
        return 1;
    }
    view.SetStatus("Server is running successfully.");
    if (o.addLine)
        controller.AddTestLine();
    if (demo != nullptr)
        RunDemoCall(*demo, o.port, exitCode);
    QCoreApplication::exec();
    if (!stopping)
        controller.StopServer();
    return exitCode;
}

int RunWindow(CQuorHostSettings settings, CQuorHostDemo* demo)
{
    int exitCode = 0;
    InstallHostFontSubstitutes();
    CQuorHostPump pump;
    if (!pump.Ok()) {
        Say("cannot enter the COM apartment");
        return 1;
    }
    TMainForm form(std::move(settings));
    form.SetEchoToStdout(true);
    pump.WatchTermination([&form] { form.close(); });
    form.show();
    form.CenterOnScreen();
    if (demo != nullptr) {
        // The demo presses Start itself and calls once the server runs.
        QTimer::singleShot(0, &form, [&] {
            form.BtnStartClick();
            std::int32_t port = 0;
            const auto* edit = form.findChild<QLineEdit*>(QStringLiteral("EditListenPort"));
            if (edit != nullptr && ParseListenPortText(edit->text().toStdString(), port))
                RunDemoCall(*demo, port, exitCode);
        });
    }
    QApplication::exec();
    return exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    // From the first moment, a termination request waits for the loop
    // instead of killing the program half-way through its start.
    quor::platform::TerminationRequestFd();
    Options o;
    if (const std::optional<int> stop = ParseOptions(argc, argv, o))
        return *stop;
    CQuorHostSettings settings;
    if (!o.settingsFile.empty()) {
        std::string why;
        if (!LoadHostSettings(o.settingsFile, settings, why)) {
            Say(why);
            return 2;
        }
    } else if (!o.demo) {
        Say("no settings file: no AI service key, test line or users (every registration is refused)");
    }

    std::unique_ptr<CQuorHostDemo> demo;
    if (o.demo) {
        demo = std::make_unique<CQuorHostDemo>(CQuorHostDemoPaths::FromBuild());
        std::string why;
        if (!demo->Check(why)) {
            Say(why);
            return 1;
        }
        settings.aiKey = CQuorHostDemo::ServiceKey();
    }

    const bool windowed = !o.headless && std::getenv("DISPLAY") != nullptr && *std::getenv("DISPLAY") != '\0';
    if (!o.headless && !windowed) {
        Say("no display: use --headless");
        return 2;
    }
    if (windowed) {
        QApplication app(argc, argv);
        if (demo) {
            std::string why;
            if (!demo->Prepare(why)) {
                Say(why);
                return 1;
            }
        }
        return RunWindow(std::move(settings), demo.get());
    }
    QCoreApplication app(argc, argv);
    if (demo) {
        std::string why;
        if (!demo->Prepare(why)) {
            Say(why);
            return 1;
        }
    }
    return RunHeadless(o, std::move(settings), demo.get());
}
