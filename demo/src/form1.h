// Form1: the demo program's one window.
//
// Creating a Form1 (also in a test):
//
//     kivo::demo::Form1Options options;
//     options.port = 1;                          // the port number the texts show
//     options.device = "/dev/pts/7";             // replaces the port's device (optional)
//     options.libraryPath = "/path/libkivo.so";  // else the usual search (see kivolibrary.h)
//     options.serial = new kivo::demo::QtSerialFacility;  // or a test's scripted line; owned;
//                                                         // null means a QtSerialFacility
//     options.message = [](QMessageBox::Icon, const QString& title, const QString& text) {...};
//                                                // replaces the modal boxes (tests record them)
//     options.diagnostic = [](const QString& line) {...};  // replaces stderr for the lines that
//                                                // say why (tests record them)
//     options.onEnd = [](int code) {...};        // called once when the program ends
//     kivo::demo::Form1 form(options);
//     form.Form_Load();                          // start-up; then show() it or not
//     form.findChild<QPushButton*>("CmdSend")->click();   // or form.CmdSend->click()
//
// Every control is a public member under its name and carries the same objectName. The three
// timers run from construction on; no library call is made before the first tick or Form_Load.
// A fourth, PortTimer, runs only while a device that went away is awaited: once a second it looks
// whether the device path is back and then reopens the port with the settings it had.
// Library state lives in the loaded library: it starts afresh when the last Form1 that loaded
// the file is destroyed and the next one loads it.
#ifndef KIVO_DEMO_FORM1_H
#define KIVO_DEMO_FORM1_H

#include "columnheaderlabel.h"
#include "kivolibrary.h"
#include "serialfacility.h"
#include "statuslabel.h"
#include "transmitframing.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace kivo::demo {

struct Form1Options {
    int port = 1;
    QString device;
    QString libraryPath;
    SerialFacility* serial = nullptr;
    std::function<void(QMessageBox::Icon, const QString& title, const QString& text)> message;
    std::function<void(int exitCode)> onEnd;
    std::function<void(const QString& line)> diagnostic;
};

class Form1 final : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(Form1Options options = {}, QWidget* parent = nullptr);
    ~Form1() override;

    // The program's title: the caption of its message boxes.
    static QString Title();
    // The column header of the monitor log.
    static QString MonitorHeader();
    // Appends text at the end of a log box in constant time, whatever the box holds.
    static void AppendToLog(QPlainTextEdit* box, const QString& text);
    // Converts CR LF line ends to the line breaks of a text box.
    static QString ToBoxText(const QString& text);

    // Handlers.
    void Form_Load();
    void Form_Unload(int& Cancel);
    void CmdSend_Click();
    void More_Click();
    void Readout_Click();
    void Serial_OnComm();
    void Serial_PortLost(const QString& reason);
    void PortTimer_Timer();
    void TxTimer_Timer();
    void RxTimer_Timer();
    void SPYTimer_Timer();
    void TransmittData();
    void Pause(double Millisec);

    // True once the program has ended (window closed, or after the unexpected-error box).
    bool hasEnded() const { return ended_; }
    int exitCode() const { return exitCode_; }

    // Controls.
    QLabel* Label1;
    QLineEdit* TxtDAD;
    QLabel* Label2;
    QLineEdit* TxtSAD;
    QLabel* Label3;
    QLineEdit* TxtData;
    QPushButton* CmdSend;
    QPushButton* More;
    QLabel* Label5;
    QPlainTextEdit* TxtReceive;
    QLabel* Label8;
    QLineEdit* Command;
    QPushButton* Readout;
    QLabel* Label9;
    QLineEdit* Value;
    QLabel* Label6;
    QPlainTextEdit* TxtStat;
    QLabel* Label4;
    StatusLabel* LblStatus;
    ColumnHeaderLabel* Label7;
    QPlainTextEdit* TxtSpy;
    QTimer* RxTimer;
    QTimer* SPYTimer;
    QTimer* TxTimer;
    QTimer* PortTimer;
    SerialFacility* Serial;

    // Window state.
    int16_t SourceAddress = 0;
    TXDataRecord TransmitRecord{};
    RXDataRecord ReceiveRecord{};
    RXDataRecord MonitorRecord{};
    StatisticsRecord Statistics{};
    uint8_t VersionMajor = 0;
    uint8_t VersionMinor = 0;
    PacketRecord TransmitPacket{};
    int16_t PreambleCount = 0;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void BuildControls();
    template <typename Body> void Guarded(Body&& body);
    void UnexpectedError(const DemoError& error);
    void ShowMessage(QMessageBox::Icon icon, const QString& text);
    void Diagnostic(const QString& line);
    void ConversionFailed(const QString& box, const QString& text, const QString& error);
    void SendCommand(QLineEdit* dataBox, const QString& dataBoxName, bool increment, uint8_t cmd);
    void ShowStatus(const QString& text);
    void ShowRoutineStatus(const QString& text);
    void Framing_StatusChanged(const QString& text);
    QString PortName() const;
    void EndProgram(int exitCode);
    int Px(int twips) const;

    Form1Options options_;
    KivoLibrary library_;
    TransmitFraming* framing_;
    int unsentRequests_ = 0; // packets the buttons queued that the link has not taken yet
    // Presses the full TX queue refused since the notice that says so went up; while not zero,
    // the notice stands against the routine "sent" and "received" texts.
    int refusedPresses_ = 0;
    bool deviceAway_ = false;     // the port was lost and PortTimer waits for the device
    bool transmitFailed_ = false; // the last TransmittData did not get its packet out
    QString reopenFailure_;       // the last reason a reopen failed, shown once
    bool ended_ = false;
    bool failing_ = false;
    int exitCode_ = 0;
};

} // namespace kivo::demo

#endif
