/*
 * Shows the server's main window and passes its buttons on to the controller in m_pQuorCOM. The
 * constructor lays out the widgets at fixed positions and creates the controller last. The Start
 * button's caption is the only record here of whether the server runs, and BtnStartClick switches
 * on it. Messages go through SetStatus to the list, and to stdout as well when m_echo is set.
 */
#include "host/TMainForm.h"

#include <charconv>
#include <cstdio>

#include <QCloseEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace quor::host {

namespace {

constexpr int kClientWidth = 923;
constexpr int kClientHeight = 475;
const char* const kCaption = "QuorServerLumo - AI Voice Agent Server";

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int x, int y)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(x, y, 289, 53);
    return button;
}

}  // namespace

// Accepts a decimal number with spaces around it and an optional plus sign: " +8060 " gives 8060.
// Text that is empty, does not fit 32 bits or has anything after the digits, as in "80 60",
// returns false and leaves out unchanged.
bool ParseListenPortText(const std::string& text, std::int32_t& out)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    const char* begin = text.data() + b;
    const char* end = text.data() + e;
    // from_chars does not take a leading plus, so it is stepped over here.
    if (begin != end && *begin == '+')
        ++begin;
    if (begin == end)
        return false;
    std::int32_t value = 0;
    const auto [p, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || p != end)
        return false;
    out = value;
    return true;
}

void InstallHostFontSubstitutes()
{
    // A substitute is used only where the named family is not installed, so the form can go on
    // asking for Verdana and Calibri.
    QFont::insertSubstitution(QStringLiteral("Verdana"), QStringLiteral("DejaVu Sans"));
    QFont::insertSubstitution(QStringLiteral("Calibri"), QStringLiteral("Carlito"));
}

TMainForm::TMainForm(CQuorHostSettings settings, ControllerFactory factory)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QString::fromUtf8(kCaption));
    // Single border: a fixed size, a system menu and a minimise button, no maximise.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(kClientWidth, kClientHeight);
    QFont formFont(QStringLiteral("Verdana"));
    formFont.setPointSize(12);
    setFont(formFont);

    GroupBoxSettings = new QGroupBox(this);
    GroupBoxSettings->setObjectName(QStringLiteral("GroupBoxSettings"));
    GroupBoxSettings->setGeometry(8, 8, 289, 89);

    LabelListenPort = new QLabel(QStringLiteral("Listen Port:"), GroupBoxSettings);
    LabelListenPort->setObjectName(QStringLiteral("LabelListenPort"));
    LabelListenPort->setGeometry(37, 38, 73, 14);
    // The label's box is smaller than its caption in the form's 12 pt on this
    // system's fonts; the caption gets the largest size that fits the box
    // rather than being cut.
    QFont labelFont = formFont;
    // Tries 12 down to 7 points. When no size fits, the font keeps the last one tried, 7. The
    // metrics are rebuilt each round because they describe the font as it was when they were made.
    for (int points = 12; points > 6; --points) {
        labelFont.setPointSize(points);
        const QFontMetrics metrics(labelFont);
        if (metrics.horizontalAdvance(LabelListenPort->text()) <= 73 && metrics.ascent() + metrics.descent() <= 16)
            break;
    }
    LabelListenPort->setFont(labelFont);

    EditListenPort = new QLineEdit(QStringLiteral("8060"), GroupBoxSettings);
    EditListenPort->setObjectName(QStringLiteral("EditListenPort"));
    EditListenPort->setGeometry(122, 35, 121, 22);

    BtnStart = MakeButton(this, "BtnStart", "Start", 8, 116);
    BtnAddLine = MakeButton(this, "BtnAddLine", "Add Line", 8, 182);

    ListBoxStatus = new QListWidget(this);
    ListBoxStatus->setObjectName(QStringLiteral("ListBoxStatus"));
    ListBoxStatus->setGeometry(312, 8, 603, 385);
    QFont logFont(QStringLiteral("Calibri"));
    logFont.setPointSize(13);
    ListBoxStatus->setFont(logFont);
    // Lets the list measure one item for all of them, which keeps a long log quick to lay out.
    ListBoxStatus->setUniformItemSizes(true);

    BtnClearLog = MakeButton(this, "BtnClearLog", "Clear", 626, 414);

    connect(BtnStart, &QPushButton::clicked, this, &TMainForm::BtnStartClick);
    connect(BtnAddLine, &QPushButton::clicked, this, &TMainForm::BtnAddLineClick);
    connect(BtnClearLog, &QPushButton::clicked, this, &TMainForm::BtnClearLogClick);

    // Runs after all widgets exist, because the controller is handed the form and SetStatus needs
    // the list. The settings are used only when there is no factory.
    if (factory)
        m_pQuorCOM = factory(this);
    else
        m_pQuorCOM = std::make_unique<TQuorServerExCOM>(this, std::move(settings));
}

// Members are destroyed before the QWidget base deletes its children, so the controller goes while
// the list and buttons still exist.
TMainForm::~TMainForm() = default;

void TMainForm::CenterOnScreen()
{
    const QScreen* screen = this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame includes the title bar and borders, and the available area leaves out panels, so
    // the window is centred as the user sees it.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void TMainForm::SetStatus(const std::string& text)
{
    ListBoxStatus->addItem(QString::fromStdString(text));
    if (m_echo) {
        // Written by length, so a null inside the text does not cut it, and flushed so that a
        // reader on a pipe gets each line at once.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

void TMainForm::BtnStartClick()
{
    // Any caption but "Stop" counts as not running, so changing or translating that text means
    // changing this test too.
    if (BtnStart->text() != QStringLiteral("Stop")) {
        const QString text = EditListenPort->text();
        std::int32_t port = 0;
        if (!ParseListenPortText(text.toStdString(), port)) {
            auto* box = new QMessageBox(QMessageBox::Critical, QString(),
                                        QStringLiteral("'%1' is not a valid integer value.").arg(text),
                                        QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("ConversionError"));
            box->setWindowTitle(QStringLiteral("Conversion error"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once and the event loop goes on, so the box must live on the heap;
            // WA_DeleteOnClose frees it when it is closed.
            box->open();
            return;
        }
        // The caption changes only after a successful start, so a failed one leaves the button
        // ready for another try.
        if (m_pQuorCOM->StartServer(port)) {
            SetStatus("Server is running successfully.");
            BtnStart->setText(QStringLiteral("Stop"));
        } else {
            SetStatus("Server is not running [Failed]");
        }
    } else {
        m_pQuorCOM->StopServer();
        SetStatus("Server stopped.");
        BtnStart->setText(QStringLiteral("Start"));
    }
}

void TMainForm::BtnAddLineClick()
{
    m_pQuorCOM->AddTestLine();
}

void TMainForm::BtnClearLogClick()
{
    // Empties the view only; the server and the lines already echoed to stdout are not affected.
    ListBoxStatus->clear();
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Called whatever the button shows, so StopServer has to cope with a server that was not
    // started or has already been stopped.
    m_pQuorCOM->StopServer();
    event->accept();
}

}  // namespace quor::host
