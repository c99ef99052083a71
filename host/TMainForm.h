#pragma once
#include <functional>
#include <memory>
#include <string>

#include <QWidget>

#include "host/TQuorServerExCOM.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace quor::host {

// The listen-port text as an integer: optional spaces and sign, decimal
// digits, within 32 bits; false for anything else.
bool ParseListenPortText(const std::string& text, std::int32_t& out);

// The host's window: a listen-port field, Start/Stop, Add Line, the log
// list and Clear. Its logic is the controller it makes when it is created.
class TMainForm final : public QWidget, public IQuorHostView {
    Q_OBJECT
public:
    using ControllerFactory = std::function<std::unique_ptr<TQuorServerExCOM>(IQuorHostView* view)>;

    // factory makes the controller with this form as its view; by default
    // it creates the component through the registration store.
    explicit TMainForm(CQuorHostSettings settings, ControllerFactory factory = {});
    ~TMainForm() override;

    void SetStatus(const std::string& text) override;
    // Every log line goes to standard output too.
    void SetEchoToStdout(bool echo) { m_echo = echo; }
    TQuorServerExCOM* Controller() { return m_pQuorCOM.get(); }
    // Where the window belongs on the screen it opens on.
    void CenterOnScreen();

public slots:
    void BtnStartClick();
    void BtnAddLineClick();
    void BtnClearLogClick();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QGroupBox* GroupBoxSettings;
    QLabel* LabelListenPort;
    QLineEdit* EditListenPort;
    QPushButton* BtnStart;
    QPushButton* BtnAddLine;
    QListWidget* ListBoxStatus;
    QPushButton* BtnClearLog;
    std::unique_ptr<TQuorServerExCOM> m_pQuorCOM;
    bool m_echo = false;
};

// Installs the font substitutes the form's fonts need on this system.
void InstallHostFontSubstitutes();

}  // namespace quor::host
