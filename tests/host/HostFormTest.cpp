// The host's window under a private Xvfb display, clicked with QtTest: its
// controls as the form declares them, Start/Stop, Clear, a bad port, Add
// Line, the missing component, and the apartment pumped by the Qt loop.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>

#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "host/CQuorHostPump.h"
#include "host/TMainForm.h"
#include "platform/HostProcess.h"
#include "platform/MessageWindow.h"
#include "tests/host/HostTestSupport.h"
#include "tests/host/RecordingComponent.h"
#include "tests/host/XvfbDisplay.h"

using namespace quortest;
using quor::host::TMainForm;
using quor::host::TQuorServerExCOM;
using Lines = std::vector<std::string>;

namespace {

// One display and one application for the whole program, made on first use.
class HostForm : public ::testing::Test {
protected:
    // The order here matters. Xvfb must be running and DISPLAY and QT_QPA_PLATFORM set before
    // QApplication is constructed, because its constructor picks the platform plugin and connects
    // to the X server. A failed assertion leaves s_app null, which SetUp checks.
    static void SetUpTestSuite()
    {
        if (s_app != nullptr)
            return;
        s_dir = new TempDir;
        ASSERT_TRUE(s_dir->Create("quor-host-form"));
        s_xvfb = new CXvfbDisplay;
        const std::string display = s_xvfb->Start(s_dir->Path());
        ASSERT_FALSE(display.empty()) << s_xvfb->Log();
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        quor::host::InstallHostFontSubstitutes();
        // QApplication takes argc by reference and needs argc and argv to stay valid for its whole
        // life, which outlasts this function, hence the statics.
        static int argc = 1;
        static char name[] = "host_form_tests";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    // Reverse order of set-up: the application drops its X connection while the server still runs,
    // and the directory handed to Xvfb goes last. Resetting the pointers lets a repeated run of
    // the suite build everything again.
    static void TearDownTestSuite()
    {
        delete s_app;
        s_app = nullptr;
        delete s_xvfb;
        s_xvfb = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }

    void SetUp() override
    {
        QUOR_REQUIRE_PEER_TOOL(ToolInstalled("/usr/bin/Xvfb"), "Xvfb");
        ASSERT_NE(s_app, nullptr);
        MakeForm(&component);
    }
    // Builds and shows a form whose server talks to c; null plays the missing component. The line
    // settings are made inside the factory, so the values AddLine must pass on come from here and
    // not from the empty settings given to the form. A second call replaces the fixture's form.
    void MakeForm(IServerLibLumo* c)
    {
        form = std::make_unique<TMainForm>(quor::host::CQuorHostSettings{}, [this, c](quor::host::IQuorHostView* v) {
            quor::host::CQuorHostSettings s;
            s.lineServer = "192.0.2.7";
            s.lineLogin = "1234";
            s.linePassword = "5678";
            return std::make_unique<TQuorServerExCOM>(c, v, s);
        });
        form->show();
        form->CenterOnScreen();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // Looks a control up by object name and type. It uses EXPECT because gtest's fatal assertions
    // need a function returning void; a missing control is reported and comes back as null.
    template <class W>
    W* Child(const char* name)
    {
        W* w = form->findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    Lines Log()
    {
        Lines out;
        auto* list = Child<QListWidget>("ListBoxStatus");
        for (int i = 0; i < list->count(); ++i)
            out.push_back(list->item(i)->text().toStdString());
        return out;
    }
    // The press and release are delivered before this returns, so a test can read the caption, the
    // log and the recorded calls straight afterwards.
    void Click(const char* button) { QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton); }
    QString Caption() { return Child<QPushButton>("BtnStart")->text(); }

    // Declared before form, so it is destroyed after it: the form's server was given this object's
    // address and may still call it while closing down.
    CRecordingComponent component;
    std::unique_ptr<TMainForm> form;

    static inline QApplication* s_app = nullptr;
    static inline TempDir* s_dir = nullptr;
    static inline CXvfbDisplay* s_xvfb = nullptr;
};

TEST_F(HostForm, ControlsAsTheFormDeclaresThem)
{
    EXPECT_EQ(form->size(), QSize(923, 475));
    // Equal minimum and maximum sizes mean the user cannot resize the window.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(form->windowTitle().isEmpty());
    struct Control {
        const char* name;
        QRect geometry;
    };
    // Geometry is x, y, width, height relative to the parent, so the label and the edit count from
    // the group box, not the form. The list and the Clear button share a right edge, 312 + 603 =
    // 626 + 289 = 915, which leaves 8 of the form's 923 pixels as margin.
    const Control controls[] = {
        {"GroupBoxSettings", {8, 8, 289, 89}},   {"LabelListenPort", {37, 38, 73, 14}},
        {"EditListenPort", {122, 35, 121, 22}},  {"BtnStart", {8, 116, 289, 53}},
        {"BtnAddLine", {8, 182, 289, 53}},       {"ListBoxStatus", {312, 8, 603, 385}},
        {"BtnClearLog", {626, 414, 289, 53}},
    };
    for (const Control& c : controls) {
        auto* w = Child<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), c.geometry) << c.name;
    }
    EXPECT_EQ(Child<QLabel>("LabelListenPort")->parentWidget(), Child<QGroupBox>("GroupBoxSettings"));
    EXPECT_EQ(Child<QLineEdit>("EditListenPort")->parentWidget(), Child<QGroupBox>("GroupBoxSettings"));
    EXPECT_EQ(Child<QLabel>("LabelListenPort")->text(), "Listen Port:");
    EXPECT_EQ(Child<QLineEdit>("EditListenPort")->text(), "8060");
    EXPECT_EQ(Caption(), "Start");
    EXPECT_EQ(Child<QPushButton>("BtnAddLine")->text(), "Add Line");
    EXPECT_EQ(Child<QPushButton>("BtnClearLog")->text(), "Clear");
    // font() gives the family that was asked for, QFontInfo the one actually used, so the pair
    // shows that the substitutes installed before the application took effect.
    EXPECT_EQ(form->font().family(), "Verdana");
    EXPECT_EQ(form->font().pointSize(), 12);
    EXPECT_EQ(QFontInfo(form->font()).family(), "DejaVu Sans");
    auto* list = Child<QListWidget>("ListBoxStatus");
    EXPECT_EQ(list->font().family(), "Calibri");
    EXPECT_EQ(list->font().pointSize(), 13);
    EXPECT_EQ(QFontInfo(list->font()).family(), "Carlito");
    // Centred on the screen it opened on.
    const QRect screen = form->screen()->availableGeometry();
    // Two pixels of slack cover integer halving of odd sizes such as 923 by 475.
    EXPECT_LE(std::abs(form->frameGeometry().center().x() - screen.center().x()), 2);
    EXPECT_LE(std::abs(form->frameGeometry().center().y() - screen.center().y()), 2);
}

TEST_F(HostForm, StartStopStart)
{
    Click("BtnStart");
    EXPECT_EQ(Caption(), "Stop");
    // A successful start makes six calls, with the port opened third, after UnInitialize and
    // Initialize. Stop adds one, giving 7, and the second start six more, giving 13.
    EXPECT_EQ(component.calls.size(), 6u);
    EXPECT_EQ(component.calls[2], "OpenNetworkUDP(\"\", 8060)");
    Click("BtnStart");
    EXPECT_EQ(Caption(), "Start");
    EXPECT_EQ(component.calls.back(), "UnInitialize()");
    EXPECT_EQ(component.calls.size(), 7u);
    Click("BtnStart");
    EXPECT_EQ(Caption(), "Stop");
    EXPECT_EQ(component.calls.size(), 13u);
    EXPECT_EQ(Log(), (Lines{"Server is running successfully.", "Server stopped.", "Server is running successfully."}));
    // Closing the form stops the server.
    component.calls.clear();
    // The server is running again at this point, so closing must make exactly one UnInitialize
    // call.
    form->close();
    EXPECT_EQ(component.calls, (Lines{"UnInitialize()"}));
}

TEST_F(HostForm, FailedStartKeepsStart)
{
    component.boolResult["OpenNetworkUDP"] = false;
    // Ctrl+A selects the default port so that typing replaces it; otherwise the text would be
    // appended to 8060. The leading space is deliberate: " 5999" must still be read as 5999.
    QTest::keyClick(Child<QLineEdit>("EditListenPort"), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Child<QLineEdit>("EditListenPort"), " 5999");
    Click("BtnStart");
    EXPECT_EQ(Caption(), "Start");
    EXPECT_EQ(Log(), (Lines{"Server is not running [Failed]"}));
    // The refused open ends the sequence at once, and the trailing UnInitialize undoes the
    // Initialize before it.
    EXPECT_EQ(component.calls, (Lines{"UnInitialize()", "Initialize(\"\")", "OpenNetworkUDP(\"\", 5999)", "UnInitialize()"}));
}

TEST_F(HostForm, ClearEmptiesTheLog)
{
    Click("BtnStart");
    Click("BtnStart");
    EXPECT_EQ(Log().size(), 2u);
    Click("BtnClearLog");
    EXPECT_TRUE(Log().empty());
}

TEST_F(HostForm, PortThatIsNoNumberShowsAConversionErrorAndCallsNothing)
{
    // Letters, an inner space, nothing at all, a value above the 32-bit maximum of 2147483647, and
    // a trailing letter.
    for (const char* text : {"abc", "80 60", "", "99999999999", "8060x"}) {
        SCOPED_TRACE(text);
        auto* edit = Child<QLineEdit>("EditListenPort");
        edit->setText(QString::fromUtf8(text));
        Click("BtnStart");
        EXPECT_EQ(Caption(), "Start");
        EXPECT_TRUE(component.calls.empty());
        EXPECT_TRUE(Log().empty());
        // The box is looked up after Click has returned, so the form has to show it without
        // blocking in a nested modal loop.
        auto* box = form->findChild<QMessageBox*>(QStringLiteral("ConversionError"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([box] { return box->isVisible(); }));
        EXPECT_TRUE(box->text().contains("is not a valid integer value"));
        box->close();
        // Waits until the closed box is really deleted, which happens in the event loop; a
        // leftover would be found by the next round's lookup.
        EXPECT_TRUE(QTest::qWaitFor([this] { return form->findChild<QMessageBox*>() == nullptr; }));
    }
}

TEST_F(HostForm, AddLineRegistersTheTestLine)
{
    Click("BtnAddLine");
    // The server was not started first: adding a line works without it. MakeForm sets no line
    // port, so 5060 is what the host uses when none is given.
    EXPECT_EQ(component.calls,
              (Lines{"AddLine(\"TestLine\", 0, \"\", \"\", \"1234\", \"5678\", \"\", \"192.0.2.7\", 5060, \"32\")",
                     "RegisterLine(\"TestLine\", 1800)"}));
    EXPECT_TRUE(Log().empty());
}

TEST_F(HostForm, WithoutTheComponentStartLogsFourLinesAndFails)
{
    MakeForm(nullptr);
    Click("BtnStart");
    EXPECT_EQ(Caption(), "Start");
    const Lines log = Log();
    // Four lines about the missing component, then the usual failure line as the fifth.
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0], "OnQuorErrorLog(, Unable to load QuorServerLumo.so COM component.)");
    EXPECT_EQ(log[4], "Server is not running [Failed]");
}

TEST_F(HostForm, EventsArriveThroughTheQtLoop)
{
    quor::host::CQuorHostPump pump;
    ASSERT_TRUE(pump.Ok());
    // A window of this thread, as the component makes for its events.
    static int delivered = 0;
    // The handler captures nothing, so its counter is static and has to be reset in case the test
    // runs more than once in a process.
    delivered = 0;
    const auto window = quor::platform::CreateMessageWindow(
        "test", [](void*, const quor::platform::WindowMessage& m) -> std::intptr_t {
            // Each post carries 1 in wParam, so three delivered messages add up to 3.
            delivered += static_cast<int>(m.wParam);
            return 0;
        }, nullptr);
    ASSERT_NE(window, quor::platform::kNoWindow);
    // Posted from another thread, dispatched here by the Qt loop alone.
    std::thread poster([window] {
        for (int i = 0; i < 3; ++i)
            quor::platform::PostWindowMessage(window, 1125, 1, 0);
    });
    // After the join all three messages are queued, yet none can have been dispatched, since this
    // thread has not run its loop in the meantime.
    poster.join();
    EXPECT_TRUE(QTest::qWaitFor([] { return delivered == 3; }, 10000));
    quor::platform::DestroyMessageWindow(window);

    // The termination request runs its callback in the loop, once.
    int terminated = 0;
    // Must come before the raise: SIGTERM's default action would end the test program.
    ASSERT_TRUE(pump.WatchTermination([&terminated] { ++terminated; }));
    std::raise(SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&terminated] { return terminated == 1; }, 10000));
    // The signal's handler has run when raise returns, so one pass of the
    // loop sees it.
    std::raise(SIGTERM);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(terminated, 1);
}

}  // namespace
