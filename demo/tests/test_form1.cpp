// The window over a scripted line with the real library: start-up, node commands, the serial
// link's framing and the displays.
#include "conversions.h"
#include "testsupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using namespace kivo::demo;
using namespace kivo::demo::test;
using Step = ScriptedSerial::Step;

namespace {

// The QTRY checks return as soon as their condition holds, so a passing run does not spend this
// time. It must stay well above the 1000 ms pause after each packet, because some checks wait for
// several packets in a row.
constexpr int Wait = 15000; // upper bound for a wait, never a timing requirement

// The packet for the texts the window starts with: source 1, destination 4, data byte 0. The "M"
// (4D) that the link sends in front is not part of it, so the tests add it themselves. The framing
// table compares this constant with a freshly encoded packet.
const char* SendPacket = "54 51 41 04 01 00 48 BA";

// The steps after the port was opened.
std::vector<Step> AfterOpen(const std::vector<Step>& steps) {
    // The search stops at the first open. A later close and open therefore stay in the result,
    // which the test of a returning device needs. If the port was never opened the result is
    // empty, so callers must check for that before they use back().
    auto open = std::find_if(steps.begin(), steps.end(),
                             [](const Step& s) { return s.kind == Step::Open; });
    return open == steps.end() ? std::vector<Step>{} : std::vector<Step>(open + 1, steps.end());
}

// "R+ 4D 54 ... R-" for steps: R+/R- for RTS, bytes as hex with a * when RTS was off.
QString Describe(const std::vector<Step>& steps) {
    // The flag of a step has two meanings: for RTS and DTR it is the new level, for a byte it
    // tells whether RTS was on when the byte went out. An expected text with no asterisk therefore
    // also proves that RTS was on for every byte.
    QStringList out;
    for (const Step& s : steps) {
        switch (s.kind) {
        case Step::Rts: out << (s.on ? "R+" : "R-"); break;
        case Step::Dtr: out << (s.on ? "D+" : "D-"); break;
        case Step::Open: out << "open"; break;
        case Step::Close: out << "close"; break;
        case Step::Byte: out << QString::asprintf("%02X%s", s.byte, s.on ? "" : "*"); break;
        }
    }
    return out.join(u' ');
}

// Counts over the steps it is given, including those before the port was opened. Start-up already
// switches RTS off once before the open, so on the full list a count of 2 for off means that one
// packet is finished, and 3 means two packets.
int CountRts(const std::vector<Step>& steps, bool on) {
    return static_cast<int>(std::count_if(steps.begin(), steps.end(), [on](const Step& s) {
        return s.kind == Step::Rts && s.on == on;
    }));
}

} // namespace

// Runs the real window against a scripted serial line and reads the outcome from its controls and
// from the steps the line recorded. Each test that needs a window makes its own ScriptedForm,
// which holds the window and the line and collects message boxes, diagnostics and program ends. A
// typical test scripts the faults, calls Form_Load, clicks or feeds bytes, and then waits while
// the event loop serves the window's timers and the line's events. WindowLibrary looks into the
// same queue and station address the window uses, while NodeLibrary plays the other station and
// makes or decodes packets. Faults at start-up must be scripted before Form_Load, which opens the
// port.
class TestForm1 : public QObject {
    Q_OBJECT
  private slots:
    void startUp_data();
    void startUp();
    void windowLayout();
    void commands_data();
    void commands();
    void transmitFraming_data();
    void transmitFraming();
    void rtsHeldUntilSent();
    void carrierDetectWait();
    void twoPacketsOneTickAndPause();
    void closeDuringPause();
    void closeDuringCarrierWait();
    void portNotOpenSendsNothing();
    void deviceLostShowsStatus();
    void deviceReturnsReopens_data();
    void deviceReturnsReopens();
    void deviceBackButBusy();
    void failedPacketNeverSent_data();
    void failedPacketNeverSent();
    void txQueueFullSaysSo();
    void txQueueFullNoticeStands();
    void statusShownWhole_data();
    void statusShownWhole();
    void receiveOneBytePerEvent();
    void otherEventsIgnored();
    void receivedPacketsShown();
    void userTextInLogStays();
    void screenshotAfterRoundTrip();
};

// --- start-up

void TestForm1::startUp_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("library");
    QTest::addColumn<int>("openFailure"); // 0: none
    QTest::addColumn<bool>("settingsFailure");
    QTest::addColumn<int>("icon"); // -1: no box
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ended");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("busy"); // the open fails as busy, with its reason
    const QString plain = QStringLiteral("K.I.V.O Demo 2");
    const QString versioned = QStringLiteral("K.I.V.O Demo 2 - DLL Version  1.0");
    const QString missing = QStringLiteral("/nonexistent/libkivo.so");
    const QString stub = QStringLiteral(KIVO_DEMO_TEST_STUB);
    // The number of the port occurs in several of the texts, so every case runs for both ports.
    // Captions, messages and status texts are compared character by character, their leading and
    // double blanks included.
    for (int port : {1, 2}) {
        const QByteArray p = QByteArray::number(port);
        QTest::newRow("success, port " + p)
            << port << LibraryPath() << 0 << false << -1 << "" << false << versioned
            << QStringLiteral(" Comport %1 was succesfully initialized").arg(port) << false;
        // Both library failures strike before the version is known, so the caption stays plain.
        // The port and settings failures come after the version was read, so their captions carry
        // it.
        QTest::newRow("library missing, port " + p)
            << port << missing << 0 << false << int(QMessageBox::Critical)
            << "Unexpected error # 53 occured: File not found: " + missing << true << plain << ""
            << false;
        QTest::newRow("entry point missing, port " + p)
            << port << stub << 0 << false << int(QMessageBox::Critical)
            << "Unexpected error # 453 occured: Specified DLL function not found: DLLVersion in " +
                   stub
            << true << plain << "" << false;
        // An unavailable port is only a warning and the program goes on without it, while any
        // other failure of the port ends the program. The busy case has the same error code and
        // the same box; what differs is the flag in the error, and with it the reason appears on
        // the status line.
        QTest::newRow("port unavailable, port " + p)
            << port << LibraryPath() << ErrorCode::DeviceUnavailable << false
            << int(QMessageBox::Warning) << QStringLiteral("No contact with COM-Port  %1").arg(port)
            << false << versioned << "" << false;
        QTest::newRow("port busy, port " + p)
            << port << LibraryPath() << ErrorCode::DeviceUnavailable << false
            << int(QMessageBox::Warning) << QStringLiteral("No contact with COM-Port  %1").arg(port)
            << false << versioned
            << QStringLiteral(" Comport %1 not opened: /dev/x is busy (another program holds its "
                              "lock)")
                   .arg(port)
            << true;
        QTest::newRow("other port failure, port " + p)
            << port << LibraryPath() << ErrorCode::DeviceIOError << false
            << int(QMessageBox::Critical) << "Unexpected error # 57 occured: scripted failure"
            << true << versioned << "" << false;
        QTest::newRow("settings rejected, port " + p)
            << port << LibraryPath() << 0 << true << int(QMessageBox::Critical)
            << "Unexpected error # 380 occured: Invalid property value: settings \"9600,N,8,1\""
            << true << versioned << "" << false;
    }
}

void TestForm1::startUp() {
    QFETCH(int, port);
    QFETCH(QString, library);
    QFETCH(int, openFailure);
    QFETCH(bool, settingsFailure);
    QFETCH(int, icon);
    QFETCH(QString, message);
    QFETCH(bool, ended);
    QFETCH(QString, caption);
    QFETCH(QString, status);
    QFETCH(bool, busy);

    ScriptedForm f(port, library);
    // The third member marks the error as busy. Without it the same code leaves the status line
    // empty, as the row for the unavailable port expects.
    if (busy)
        f.line->failOpen(
            DemoError{openFailure, "/dev/x is busy (another program holds its lock)", true});
    else if (openFailure)
        f.line->failOpen(DemoError{openFailure, QStringLiteral("scripted failure")});
    f.line->failSettings(settingsFailure);
    f.form->Form_Load();

    if (icon < 0) {
        QVERIFY(f.messages.empty());
    } else {
        QCOMPARE(f.messages.size(), size_t(1));
        QCOMPARE(int(f.messages[0].icon), icon);
        QCOMPARE(f.messages[0].title, QStringLiteral("K.I.V.O DLL Demo 1"));
        QCOMPARE(f.messages[0].text, message);
    }
    QCOMPARE(f.form->hasEnded(), ended);
    QCOMPARE(f.ends.size(), size_t(ended ? 1 : 0));
    QCOMPARE(f.form->windowTitle(), caption);
    QCOMPARE(f.form->LblStatus->text(), status);
    // In this table each box stands for a failed start of the port, so no box and an open port go
    // together. The receive timer below depends only on whether the program ended: after a mere
    // warning it keeps running.
    QCOMPARE(f.line->portOpen(), icon < 0);
    QCOMPARE(f.form->RxTimer->isActive(), !ended);
    // These settings hold up the receiving side: an event for each byte that arrives and one byte
    // taken per read. If only one of the two values changed, bytes would stay in the buffer or
    // events would find it empty. RTS must be off after start-up, because it is raised only around
    // a packet.
    if (icon < 0) {
        QCOMPARE(f.line->commPort(), port);
        QCOMPARE(f.line->settings(), QStringLiteral("9600,N,8,1"));
        QCOMPARE(f.line->handshaking(), 0);
        QCOMPARE(f.line->inputLen(), 1);
        QCOMPARE(f.line->rThreshold(), 1);
        QVERIFY(!f.line->dtrEnable());
        QVERIFY(!f.line->rtsEnable());
        QCOMPARE(f.form->PreambleCount, int16_t(1));
    }
}

// --- the window as laid out

void TestForm1::windowLayout() {
    ScriptedForm f;
    Form1& w = *f.form;
    const double dpi = w.logicalDpiX();
    // The layout is given in twips, 1440 to the inch, and scaled by the resolution of the screen.
    // At 96 dpi a position of 240 becomes 16 pixels and the width 11010 becomes 734. Each number
    // is rounded on its own, so the window has to round the same way.
    auto px = [dpi](int twips) { return int(std::lround(twips * dpi / 1440.0)); };
    QCOMPARE(w.size(), QSize(px(11010), px(7500)));
    QCOMPARE(w.windowTitle(), QStringLiteral("K.I.V.O Demo 2"));
    QCOMPARE(w.palette().color(QPalette::Window), QColor(192, 192, 192));

    // The position and size are in twips. A null text skips the text check, which only Label7 uses
    // because its long header is checked separately below, and fixed tells whether the font must
    // have a fixed pitch.
    struct Control {
        const char* name;
        int l, t, wd, h;
        const char* text;
        bool fixed;
    };
    const Control controls[] = {
        {"Label1", 240, 360, 1455, 255, "Destination Address", false},
        {"TxtDAD", 240, 600, 1455, 375, "4", true},
        {"Label2", 240, 1080, 1455, 255, "Source Address", false},
        {"TxtSAD", 240, 1320, 1455, 375, "1", true},
        {"Label3", 240, 1800, 1455, 255, "Data Byte Value", false},
        {"TxtData", 240, 2040, 1455, 375, "0", true},
        {"CmdSend", 240, 2520, 735, 735, "Send", false},
        {"More", 1080, 2520, 615, 735, "+1", false},
        {"Label5", 2640, 360, 3615, 255, "Received and decoded K.I.V.O packet", false},
        {"TxtReceive", 2640, 600, 4215, 1935, "", true},
        {"Label8", 2640, 2640, 855, 255, "Command", false},
        {"Command", 2640, 2880, 735, 315, "128", false},
        {"Readout", 3600, 2880, 735, 375, "Read", false},
        {"Label9", 4680, 2640, 735, 255, "Value", false},
        {"Value", 4680, 2880, 735, 315, "---", false},
        {"Label6", 7200, 360, 735, 255, "Statistics", false},
        {"TxtStat", 7200, 600, 3495, 1935, "", true},
        {"Label4", 7200, 2760, 495, 255, "Status:", false},
        {"LblStatus", 8040, 2760, 2655, 255, "", false},
        {"Label7", 360, 3600, 7095, 255, nullptr, false},
        {"TxtSpy", 360, 3780, 10335, 3555, "", true},
    };
    for (const Control& c : controls) {
        auto* widget = w.findChild<QWidget*>(QLatin1String(c.name));
        QVERIFY2(widget, c.name);
        QCOMPARE(widget->geometry(), QRect(px(c.l), px(c.t), px(c.wd), px(c.h)));
        // The widget is found by object name and its kind is not in the table, so the casts try
        // the kinds in turn. A widget of another kind leaves the text empty and fails wherever the
        // table expects some.
        QString text;
        if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            text = edit->text();
        else if (auto* button = qobject_cast<QPushButton*>(widget))
            text = button->text();
        else if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
            text = box->toPlainText();
        if (c.text) QCOMPARE(text, QString::fromLatin1(c.text));
        QVERIFY2(QFontInfo(widget->font()).fixedPitch() == c.fixed, c.name);
    }
    const QString header = w.Label7->text();
    // The blanks between the headings set them over the columns of the log, so their number
    // matters. The length of 101 is checked first, because a wrong count is easier to read than
    // two long texts that differ by a blank.
    QCOMPARE(header.size(), 101);
    QCOMPARE(header, QStringLiteral("  Time") + QString(18, u' ') + "SAD" + QString(14, u' ') +
                         "DAD" + QString(8, u' ') + "EDM" + QString(3, u' ') + "ACK" +
                         QString(4, u' ') + "CMD" + QString(6, u' ') +
                         "Packet Data Bytes (DB1-DBn)");
    QCOMPARE(w.TxtSpy->palette().color(QPalette::Base), QColor(192, 192, 192));
    QCOMPARE(w.TxtStat->palette().color(QPalette::Base), QColor(192, 192, 192));
    QCOMPARE(w.TxtSpy->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(w.TxtDAD->alignment() & Qt::AlignHCenter);

    // Focus order.
    const QStringList order{"TxtDAD", "TxtSAD", "TxtData", "TxtReceive", "CmdSend", "TxtStat",
                            "TxtSpy", "More",   "Readout", "Command",    "Value"};
    QWidget* at = w.TxtDAD;
    for (int i = 1; i < order.size(); ++i) {
        at = at->nextInFocusChain();
        // The focus chain also runs through labels and inner widgets that are not in the list, and
        // these are stepped over. The chain is a ring, so the walk comes back to listed controls,
        // and a wrong order shows up as a wrong name.
        while (at->focusPolicy() == Qt::NoFocus || !order.contains(at->objectName()))
            at = at->nextInFocusChain();
        QCOMPARE(at->objectName(), order[i]);
    }

    // The three timers already run before Form_Load is called, so start-up does not have to start
    // them.
    for (QTimer* t : {w.RxTimer, w.SPYTimer, w.TxTimer}) {
        QCOMPARE(t->interval(), 100);
        QVERIFY(t->isActive());
    }
    QCOMPARE(w.Serial->objectName(), QStringLiteral("Serial"));

    // Start-up centres the window on the screen.
    w.Form_Load();
    const QRect screen = w.screen()->geometry();
    // One pixel of tolerance covers an odd difference between screen and window, which cannot be
    // halved evenly.
    QVERIFY(std::abs(w.x() - (screen.width() - w.width()) / 2) <= 1);
    QVERIFY(std::abs(w.y() - (screen.height() - w.height()) / 2) <= 1);
}

// --- node commands

void TestForm1::commands_data() {
    // The first five columns are the button and the texts of the boxes, the others the expected
    // outcome. In rows with sent false the destination, source, byte and cmd are fillers; only the
    // address, the data box and the message are compared then.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("sad");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dad");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<int>("destination");
    QTest::addColumn<int>("source");
    QTest::addColumn<int>("byte");
    QTest::addColumn<int>("cmd");
    QTest::addColumn<int>("myAddress");
    QTest::addColumn<QString>("dataAfter");
    QTest::addColumn<QString>("message");
    const QString none;
    // clang-format off
    QTest::newRow("Send, initial texts") << "Send" << "1" << "0" << "128" << "4" << true << 4 << 1 << 0 << 0 << 1 << "0" << none;
    // Read sends the number of the Command box as the data byte and sets the command bit, so the
    // data box has no part in it. Send and +1 leave that bit at 0.
    QTest::newRow("Read, initial texts") << "Read" << "1" << "0" << "128" << "4" << true << 4 << 1 << 128 << 1 << 1 << "0" << none;
    QTest::newRow("+1 from 0") << "+1" << "1" << "0" << "128" << "4" << true << 4 << 1 << 1 << 0 << 1 << "1" << none;
    QTest::newRow("+1 from 254") << "+1" << "1" << "254" << "128" << "4" << true << 4 << 1 << 255 << 0 << 1 << "255" << none;
    // The sum is written to the box before it is checked as a byte, so after the refusal the box
    // shows 256. With "abc" there is no sum to write and the box keeps its text.
    QTest::newRow("+1 from 255") << "+1" << "1" << "255" << "128" << "4" << false << 0 << 0 << 0 << 0 << 1 << "256"
        << "Data Byte Value box: \"256\" is out of range 0 to 255. Nothing was sent.";
    // The box gets the exact sum 3.5, but the byte that is sent is rounded half-even to 4. The
    // next press of the button would start from 3.5 again, not from 4.
    QTest::newRow("+1 from 2.5") << "+1" << "1" << "2.5" << "128" << "4" << true << 4 << 1 << 4 << 0 << 1 << "3.5" << none;
    QTest::newRow("+1 from abc") << "+1" << "1" << "abc" << "128" << "4" << false << 0 << 0 << 0 << 0 << 1 << "abc"
        << "Data Byte Value box: \"abc\" is not a number. Nothing was sent.";
    // Send reads only the number at the start of the text, so "abc" goes out as 0, while +1
    // insists that the whole text is a number and refuses the same box.
    QTest::newRow("Send abc") << "Send" << "1" << "abc" << "128" << "4" << true << 4 << 1 << 0 << 0 << 1 << "abc" << none;
    QTest::newRow("Send 12abc") << "Send" << "1" << "12abc" << "128" << "4" << true << 4 << 1 << 12 << 0 << 1 << "12abc" << none;
    QTest::newRow("Send 1.5") << "Send" << "1" << "1.5" << "128" << "4" << true << 4 << 1 << 2 << 0 << 1 << "1.5" << none;
    QTest::newRow("Send 2.5") << "Send" << "1" << "2.5" << "128" << "4" << true << 4 << 1 << 2 << 0 << 1 << "2.5" << none;
    QTest::newRow("Send 255.5") << "Send" << "1" << "255.5" << "128" << "4" << false << 0 << 0 << 0 << 0 << 1 << "255.5"
        << "Data Byte Value box: \"255.5\" is out of range 0 to 255. Nothing was sent.";
    QTest::newRow("empty destination is broadcast") << "Send" << "1" << "0" << "128" << "" << true << 0 << 1 << 0 << 0 << 1 << "0" << none;
    QTest::newRow("blanks between destination digits") << "Send" << "1" << "0" << "128" << " 1 2 3" << true << 123 << 1 << 0 << 0 << 1 << "0" << none;
    QTest::newRow("three-byte destination") << "Send" << "1" << "0" << "128" << "70000" << true << 70000 << 1 << 0 << 0 << 1 << "0" << none;
    QTest::newRow("destination beyond int32") << "Send" << "1" << "0" << "128" << "5e9" << false << 0 << 0 << 0 << 0 << 1 << "0"
        << "Destination Address box: \"5e9\" is out of range -2147483648 to 2147483647. Nothing was sent.";
    QTest::newRow("source -1 sends without source") << "Send" << "-1" << "7" << "128" << "4" << true << 4 << -1 << 7 << 0 << -1 << "7" << none;
    // The Source Address is read and set before the other boxes. When it is bad, the library's
    // address remains 0; when a later box is bad, as in the rows with 255.5 or command 300, the
    // new address has already been set although nothing was sent.
    QTest::newRow("source 40000") << "Send" << "40000" << "0" << "128" << "4" << false << 0 << 0 << 0 << 0 << 0 << "0"
        << "Source Address box: \"40000\" is out of range -32768 to 32767. Nothing was sent.";
    QTest::newRow("source not a number") << "Read" << "x1" << "0" << "128" << "4" << false << 0 << 0 << 0 << 0 << 0 << "0"
        << "Source Address box: \"x1\" is not a number. Nothing was sent.";
    QTest::newRow("pasted 10000 digits, echoed short") << "Send" << "1" << QString(10000, u'9') << "128" << "4" << false << 0 << 0 << 0 << 0 << 1 << QString(10000, u'9')
        << "Data Byte Value box: \"" + QString(32, u'9') + "...\" (10000 characters) is out of range 0 to 255. Nothing was sent.";
    QTest::newRow("Read, command 300") << "Read" << "2" << "0" << "300" << "4" << false << 0 << 0 << 0 << 0 << 2 << "0"
        << "Command box: \"300\" is out of range 0 to 255. Nothing was sent.";
    // clang-format on
}

void TestForm1::commands() {
    QFETCH(QString, button);
    QFETCH(QString, sad);
    QFETCH(QString, data);
    QFETCH(QString, command);
    QFETCH(QString, dad);
    QFETCH(bool, sent);
    QFETCH(int, destination);
    QFETCH(int, source);
    QFETCH(int, byte);
    QFETCH(int, cmd);
    QFETCH(int, myAddress);
    QFETCH(QString, dataAfter);
    QFETCH(QString, message);

    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    w.TxTimer->stop(); // the packet stays in the library's queue, to be read here
    w.TxtSAD->setText(sad);
    w.TxtData->setText(data);
    w.Command->setText(command);
    w.TxtDAD->setText(dad);
    QPushButton* b = button == "Send" ? w.CmdSend : button == "+1" ? w.More : w.Readout;
    QTest::mouseClick(b, Qt::LeftButton);

    WindowLibrary library;
    // This second library object sees the state that the click left behind, so the address and the
    // queue can be read without going through the window.
    QCOMPARE(library.MyAddress(), myAddress);
    QCOMPARE(w.TxtData->text(), dataAfter);
    QByteArray packet;
    // Taking a packet removes it from the queue. The second call further down must therefore find
    // nothing, which proves that one click queued one packet.
    QCOMPARE(library.GetTXPacket(packet), sent);
    if (sent) {
        QVERIFY(f.messages.empty());
        NodeLibrary node;
        RXDataRecord r{};
        // The packet is checked by decoding it at the other station, not by comparing bytes, so
        // the rows can state plain numbers.
        QVERIFY(node.Decode(packet, r));
        QCOMPARE(r.DestinationAddress, destination);
        QCOMPARE(r.SourceAddress, source);
        QCOMPARE(int(r.NumOfDataBytes), 1);
        QCOMPARE(int(r.DataBytes[0]), byte);
        QCOMPARE(int(r.CMD), cmd);
        QCOMPARE(int(r.EDM), 4);
        QCOMPARE(int(r.ACK), 1);
        QVERIFY(!library.GetTXPacket(packet)); // exactly one packet
    } else {
        QCOMPARE(f.messages.size(), size_t(1));
        QCOMPARE(int(f.messages[0].icon), int(QMessageBox::Warning));
        QCOMPARE(f.messages[0].text, message);
    }
    QVERIFY(!w.hasEnded());
    // With the transmit timer stopped nothing may reach the line, not even in the rows that queued
    // a packet; a click by itself never writes to the port.
    QVERIFY(f.line->written().isEmpty());
}

// --- serial link

void TestForm1::transmitFraming_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("packet");
    NodeLibrary node;
    // Ties the constant to the encoder. If the two ever differ, this fails before a row is added,
    // instead of as a puzzling mismatch in the tests that use the constant.
    QCOMPARE(Hex(node.Packet(1, 4, 0)), QString::fromLatin1(SendPacket));
    QTest::newRow("Send") << "Send" << QString::fromLatin1(SendPacket);
    // The data box starts at 0, so +1 sends 1. Read sends the initial command 128 with the command
    // bit as the fourth argument.
    QTest::newRow("+1") << "+1" << Hex(node.Packet(1, 4, 1));
    QTest::newRow("Read") << "Read" << Hex(node.Packet(1, 4, 128, 1));
}

// One packet goes out as "M" and its bytes, with RTS up around exactly those bytes.
void TestForm1::transmitFraming() {
    QFETCH(QString, button);
    QFETCH(QString, packet);
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    QPushButton* b = button == "Send" ? w.CmdSend : button == "+1" ? w.More : w.Readout;
    QTest::mouseClick(b, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(CountRts(f.line->steps(), false), 2, Wait);
    QCOMPARE(Hex(f.line->written()), "4D " + packet);
    QStringList bytes = packet.split(u' ');
    QCOMPARE(Describe(AfterOpen(f.line->steps())), "R+ 4D " + bytes.join(u' ') + " R-");
    // The timer is off while a packet goes out and during the pause after it. Waiting until it
    // runs again makes sure that the whole send has finished, so the status read next is its final
    // word.
    QTRY_COMPARE_WITH_TIMEOUT(w.TxTimer->isActive(), true, Wait);
    QCOMPARE(w.LblStatus->text(), QStringLiteral("K.I.V.O packet sent"));
    // The monitor log and the statistics show the packet as sent.
    QTRY_COMPARE_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n'), 1, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(w.TxtStat->toPlainText().contains("Transmitted......: 1\n"), Wait);
    QVERIFY(f.messages.empty());
}

// RTS stays up while the device still holds bytes, so a line driver keyed by RTS sends them all.
void TestForm1::rtsHeldUntilSent() {
    ScriptedForm f;
    f.form->Form_Load();
    f.line->holdOutput(true);
    int looks = 0;
    bool rtsWhileHeld = true;
    // The program looks at its transmit buffer a few times with RTS up; then the buffer empties.
    f.line->onOutBufferRead = [&] {
        // Nine bytes are the "M" and the eight bytes of the packet, so only looks after the last
        // byte are counted. The limit of three keeps later reads of the buffer from changing the
        // result.
        if (f.line->written().size() < 9 || looks >= 3) return;
        rtsWhileHeld = rtsWhileHeld && f.line->rtsEnable();
        // The buffer is released from inside the third look. Had RTS been dropped earlier,
        // rtsWhileHeld would be false; had the program not looked at its buffer at all, the output
        // would stay held and looks would not reach 3.
        if (++looks == 3) f.line->holdOutput(false);
    };
    QTest::mouseClick(f.form->CmdSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(CountRts(f.line->steps(), false), 2, Wait);
    QCOMPARE(looks, 3);
    QVERIFY(rtsWhileHeld);
    QCOMPARE(Describe(AfterOpen(f.line->steps())), "R+ 4D " + QString(SendPacket) + " R-");
}

void TestForm1::carrierDetectWait() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    f.line->setCarrierDetect(true);
    QString statusWhileBusy;
    int rtsWhileBusy = -1;
    connect(f.line, &ScriptedSerial::OnComm, f.line, [&] {
        // Many carrier reads later the network frees up; meanwhile nothing went out.
        if (f.line->cdReads() > 5 && rtsWhileBusy < 0) {
            statusWhileBusy = w.LblStatus->text();
            rtsWhileBusy = CountRts(AfterOpen(f.line->steps()), true);
            f.line->setCarrierDetect(false);
        }
    });
    // A steady event source while the program waits for the carrier to drop.
    QTimer poke;
    connect(&poke, &QTimer::timeout, f.line, [&] { f.line->raiseEvent(CommEvent::Break); });
    // A Break event carries no data and the window ignores it, so it disturbs nothing. It only
    // gives the handler above a chance to run every 10 ms while the window is still inside its
    // wait.
    poke.start(10);
    QTest::mouseClick(w.CmdSend, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(CountRts(f.line->steps(), false), 2, Wait);
    poke.stop();
    QCOMPARE(statusWhileBusy, QStringLiteral("Serial Network busy, waiting..."));
    QCOMPARE(rtsWhileBusy, 0);
    QCOMPARE(Hex(f.line->written()), "4D " + QString(SendPacket));
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(), QStringLiteral("K.I.V.O packet sent"), Wait);
}

// Two packets queued before a tick go out in order within that tick, each with its own "M", RTS
// cycle and pause; the display timers keep ticking through the pause, the transmit timer does not.
void TestForm1::twoPacketsOneTickAndPause() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    QSignalSpy spyTicks(w.SPYTimer, &QTimer::timeout);
    QSignalSpy rxTicks(w.RxTimer, &QTimer::timeout);
    int spyAtFirstEnd = -1, rxAtFirstEnd = -1, spyAtSecondStart = -1, rxAtSecondStart = -1;
    bool txTimerRan = false;
    connect(f.line, &ScriptedSerial::lineChanged, f.line, [&] {
        const auto steps = AfterOpen(f.line->steps());
        // The signal also comes for other changes of the line, and steps may still be empty then,
        // so only a change of RTS is looked at.
        if (steps.empty() || steps.back().kind != Step::Rts) return;
        txTimerRan = txTimerRan || w.TxTimer->isActive();
        // The first time RTS goes off marks the end of packet one, and the next time it goes on
        // the start of packet two. The ticks counted at these two moments show which timers ran in
        // the pause between them. The negative values keep later changes from overwriting the
        // counts.
        if (!steps.back().on && spyAtFirstEnd < 0) {
            spyAtFirstEnd = spyTicks.count();
            rxAtFirstEnd = rxTicks.count();
        } else if (steps.back().on && spyAtFirstEnd >= 0 && spyAtSecondStart < 0) {
            spyAtSecondStart = spyTicks.count();
            rxAtSecondStart = rxTicks.count();
        }
    });
    // Both clicks run before control returns to the event loop, so both packets are in the queue
    // when the transmit timer next fires. The data box is read at the click, which is why the
    // packets carry 0 and 1.
    w.TxtData->setText("0");
    w.CmdSend->click();
    w.TxtData->setText("1");
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(CountRts(f.line->steps(), false), 3, Wait);
    NodeLibrary node;
    const QString second = Hex(node.Packet(1, 4, 1));
    QCOMPARE(Describe(AfterOpen(f.line->steps())),
             "R+ 4D " + QString(SendPacket) + " R- R+ 4D " + second + " R-");
    QVERIFY(!txTimerRan);
    // The timers tick every 100 ms and the pause lasts 1000 ms, so several ticks fall into it; one
    // is enough here. A pause that blocked the event loop would leave the counts equal.
    QVERIFY2(spyAtSecondStart > spyAtFirstEnd, "the monitor timer ticked during the pause");
    QVERIFY2(rxAtSecondStart > rxAtFirstEnd, "the receive timer ticked during the pause");
    QTRY_COMPARE_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n'), 2, Wait);
}

void TestForm1::closeDuringPause() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    w.show();
    // The close is put off to the event loop instead of being called from inside the change of
    // RTS. It then arrives while the window is in its pause, as a click on the close button would.
    connect(f.line, &ScriptedSerial::lineChanged, &w, [&] {
        const auto steps = AfterOpen(f.line->steps());
        if (!steps.empty() && steps.back().kind == Step::Rts && !steps.back().on)
            QTimer::singleShot(0, &w, [&] { w.close(); }); // inside the 1000 ms pause
    });
    w.CmdSend->click();
    w.CmdSend->click(); // a second packet that must not go out
    QTRY_VERIFY_WITH_TIMEOUT(w.hasEnded(), Wait);
    QCOMPARE(f.ends.size(), size_t(1));
    // The second packet was already queued, yet the record ends with the close. The send loop has
    // to notice the end of the program after its pause, before it takes the next packet.
    QCOMPARE(Describe(AfterOpen(f.line->steps())), "R+ 4D " + QString(SendPacket) + " R- close");
    QVERIFY(!f.line->portOpen());
    QVERIFY(!w.isVisible());
    for (QTimer* t : {w.RxTimer, w.SPYTimer, w.TxTimer})
        QVERIFY(!t->isActive());
}

void TestForm1::closeDuringCarrierWait() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    f.line->setCarrierDetect(true);
    connect(f.line, &ScriptedSerial::OnComm, &w, [&] {
        // Here the close is called directly in an event handler while the window waits for the
        // carrier. The carrier never drops in this test, so the wait can end only because the
        // window was closed, and no byte may have gone out by then.
        if (f.line->cdReads() > 3) w.close();
    });
    QTimer poke;
    connect(&poke, &QTimer::timeout, f.line, [&] { f.line->raiseEvent(CommEvent::Break); });
    poke.start(10);
    w.CmdSend->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.hasEnded(), Wait);
    QVERIFY(f.line->written().isEmpty());
    QVERIFY(!f.line->portOpen());
}

// Without a port no packet leaves the library's queue, so none is counted or shown as sent.
void TestForm1::portNotOpenSendsNothing() {
    ScriptedForm f;
    Form1& w = *f.form;
    // The error is not marked as busy, so start-up leaves the status line empty. The text that
    // appears later can then only come from the attempt to send.
    f.line->failOpen(DemoError{ErrorCode::DeviceUnavailable, "busy"});
    w.Form_Load();
    QCOMPARE(w.LblStatus->text(), QString());
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(),
                              QStringLiteral(" Comport 1 not open, packet not sent"), Wait);
    // The statistics box is empty until the monitor timer has filled it, so the test waits for its
    // first line before it looks for the counter that must be 0.
    QTRY_VERIFY_WITH_TIMEOUT(w.TxtStat->toPlainText().startsWith("Rejected"), Wait);
    QVERIFY(w.TxtStat->toPlainText().contains("Transmitted......: 0\n"));
    QVERIFY(w.TxtSpy->toPlainText().isEmpty());
    WindowLibrary library;
    QByteArray packet;
    // The window must look at the port before it takes a packet from the queue. In the other order
    // this call would find nothing and the packet would count as transmitted.
    QVERIFY(library.GetTXPacket(packet)); // still queued
    QCOMPARE(Hex(packet), QString(SendPacket));
}

// A device that vanishes mid-run says so on the status line at once, and that the window waits
// for it; a press meanwhile is held in the queue, nothing goes out, and the port is not opened
// while the device path names nothing.
void TestForm1::deviceLostShowsStatus() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 1 was succesfully initialized"));
    // The watch runs only while a device is missing; with the port open it must be off, and losing
    // the device starts it.
    QVERIFY(!w.PortTimer->isActive());
    f.line->loseDevice(QStringLiteral("unplugged"));
    QCOMPARE(w.LblStatus->text(),
             QStringLiteral(" Comport 1 lost: the device has gone (unplugged); waiting for it to "
                            "return"));
    QVERIFY(!f.line->portOpen());
    // The watch is a timer of a second, not a loop.
    QVERIFY(w.PortTimer->isActive());
    QCOMPARE(w.PortTimer->interval(), 1000);
    QCOMPARE(w.PortTimer->timerType(), Qt::PreciseTimer);
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        w.LblStatus->text(),
        QStringLiteral(" Comport 1 not open, packet held until the device returns"), Wait);
    // Waits until the watch has looked for the device at least once. Only then does the unchanged
    // number of open attempts prove that a look without a device does not lead to an open.
    QTRY_VERIFY_WITH_TIMEOUT(f.line->existsChecks() >= 1, Wait);
    QCOMPARE(f.line->openAttempts(), 1); // only start-up's
    QVERIFY(f.line->written().isEmpty());
    QCOMPARE(f.diagnostics,
             QStringList{QStringLiteral("COM-Port 1 lost: : unplugged; waiting for it to return")});
}

// The device comes back: the port is reopened with the settings of start-up and the status line
// says so; a packet held while it was away goes out then.
void TestForm1::deviceReturnsReopens_data() {
    QTest::addColumn<bool>("pressWhileAway");
    QTest::addColumn<QString>("status");
    QTest::newRow("nothing held") << false << " Comport 1 reopened: the device is back";
    QTest::newRow("a press held") << true << "K.I.V.O packet sent";
}

void TestForm1::deviceReturnsReopens() {
    QFETCH(bool, pressWhileAway);
    QFETCH(QString, status);
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    f.line->loseDevice(QStringLiteral("unplugged"));
    // The press falls between the loss and the return, before the event loop has run again, so the
    // packet is sure to meet a closed port and has to wait in the queue.
    if (pressWhileAway) w.CmdSend->click();
    f.line->returnDevice();
    QTRY_VERIFY_WITH_TIMEOUT(f.line->portOpen(), Wait);
    QVERIFY(!w.PortTimer->isActive());
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(), status, Wait);
    QCOMPARE(f.diagnostics.last(), QStringLiteral("COM-Port 1 reopened: "));
    QCOMPARE(f.line->settings(), QStringLiteral("9600,N,8,1"));
    QCOMPARE(f.line->rThreshold(), 1);
    QCOMPARE(f.line->inputLen(), 1);
    QVERIFY(!f.line->dtrEnable());
    QVERIFY(!f.line->rtsEnable());
    QVERIFY(f.messages.empty());
    // The window works again: a press goes out, one answer comes in.
    const QString afterLoss = pressWhileAway ? "close open R+ 4D " + QString(SendPacket) + " R-"
                                             : QStringLiteral("close open");
    QTRY_COMPARE_WITH_TIMEOUT(Describe(AfterOpen(f.line->steps())), afterLoss, Wait);
    NodeLibrary node;
    // The destination is 0, which the window accepts in both rows: without a click no station
    // address was set, and after a click the address is 1. A packet for station 1 would suit only
    // the second row.
    f.line->feed(node.Packet(4, 0, 42));
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("42"), Wait);
}

// Back, but another program took it first: the reason is shown once, and the window keeps trying
// once a second until the device is free.
void TestForm1::deviceBackButBusy() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    f.line->loseDevice(QStringLiteral("unplugged"));
    f.line->returnDevice();
    // The fault is set before control returns to the event loop, so the first attempt of the watch
    // already meets it. Three attempts are the one of start-up and at least two by the watch,
    // which shows that it goes on after a refusal.
    f.line->failOpen(DemoError{ErrorCode::DeviceUnavailable,
                               QStringLiteral("/dev/x is busy (another program holds its lock)"),
                               true});
    QTRY_VERIFY_WITH_TIMEOUT(f.line->openAttempts() >= 3, Wait);
    QCOMPARE(w.LblStatus->text(),
             QStringLiteral(" Comport 1 is back but not opened: /dev/x is busy (another program "
                            "holds its lock); trying again"));
    // At least two attempts have failed for the same reason by now, but only one line was written
    // for them. Without that rule the diagnostics would grow by a line every second.
    QCOMPARE(f.diagnostics.size(), 2); // lost, then the reason once
    QVERIFY(w.PortTimer->isActive());
    QVERIFY(!w.hasEnded());
    // An empty value removes the scripted fault, so the next attempt of the watch succeeds.
    f.line->failOpen(std::nullopt);
    QTRY_VERIFY_WITH_TIMEOUT(f.line->portOpen(), Wait);
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 1 reopened: the device is back"));
}

// A packet whose bytes did not leave the port is never reported as sent: the port refuses the
// writes, or the device goes away after the third byte. RTS is dropped, the library's counters
// and the log keep the packet (it left the library's queue), and the next press goes out once
// the port takes bytes again.
void TestForm1::failedPacketNeverSent_data() {
    QTest::addColumn<bool>("lose");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("line");
    // The refusal comes with the first write, so RTS goes on and off again with no byte between.
    // In the other row three bytes are out when the device goes, and RTS is still dropped after
    // the close.
    QTest::newRow("write refused")
        << false << " Comport 1 write failed, packet not sent (Input/output error)"
        << "R+ R-";
    QTest::newRow("device gone mid-packet")
        << true << " Comport 1 lost, packet not sent; waiting for the device to return"
        << "R+ 4D 54 51 close R-";
}

void TestForm1::failedPacketNeverSent() {
    QFETCH(bool, lose);
    QFETCH(QString, status);
    QFETCH(QString, line);
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    if (lose) {
        connect(f.line, &ScriptedSerial::lineChanged, &w, [&] {
            // Three bytes are the "M" and the first two of the packet. The loss is put off to the
            // event loop, and the expected steps show that it arrives before a fourth byte is
            // written.
            if (f.line->written().size() == 3)
                QTimer::singleShot(0, f.line, [&] { f.line->loseDevice("unplugged"); });
        });
    } else {
        f.line->failOutput(QStringLiteral("Input/output error"));
    }
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(), status, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(w.TxtStat->toPlainText().contains("Transmitted......: 1\n"), Wait);
    // Give the link every chance to write "sent" after all: the transmit timer runs again (it
    // does only once TransmittData has returned) and the monitor has logged the packet.
    QTRY_VERIFY_WITH_TIMEOUT(w.TxTimer->isActive() || lose, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n'), 1, Wait);
    // The status is compared a second time because the first wait ended as soon as the text
    // appeared. A later "sent" from the same packet would replace it and be caught here.
    QCOMPARE(w.LblStatus->text(), status);
    QCOMPARE(Describe(AfterOpen(f.line->steps())), line);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QString failed =
        SaveAndCheckStatusPicture(TakeStatusPicture(w), KIVO_DEMO_SCREENSHOT_DIR,
                                  lose ? "form1-lost-mid-packet" : "form1-write-failed");
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    // The lost device does not come back in this test, so only the refused write can go on to show
    // that the next press is sent.
    if (lose) return;
    f.line->failOutput(QString());
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(), QStringLiteral("K.I.V.O packet sent"), Wait);
    QCOMPARE(Describe(AfterOpen(f.line->steps())), line + " R+ 4D " + SendPacket + " R-");
}

// Presses faster than the link sends: the TX queue takes what it holds, every press after that is
// refused, and the status line says so, with the count, instead of dropping the request silently.
void TestForm1::txQueueFullSaysSo() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    w.TxTimer->stop(); // nothing leaves the queue while the presses come
    const QString initialized = QStringLiteral(" Comport 1 was succesfully initialized");
    // Filling the queue exactly must not change the status line; the press after that is the first
    // one refused.
    for (int i = 0; i < KIVO_QUEUE_CAPACITY; ++i)
        w.CmdSend->click();
    QCOMPARE(w.LblStatus->text(), initialized);
    w.CmdSend->click();
    QCOMPARE(w.LblStatus->text(),
             QStringLiteral("TX queue full, packet not sent (1 press refused)"));
    // One refused press has already been made, so the loop starts one above the capacity and
    // brings the total to 100. The refused ones are then 100 minus the capacity, and the text
    // changes from "press" to "presses".
    for (int i = KIVO_QUEUE_CAPACITY + 1; i < 100; ++i)
        w.CmdSend->click();
    QCOMPARE(w.LblStatus->text(),
             QStringLiteral("TX queue full, packet not sent (%1 presses refused)")
                 .arg(100 - KIVO_QUEUE_CAPACITY));
    WindowLibrary library;
    QByteArray packet;
    int queued = 0;
    // Emptying the queue counts what it really held, so the refused presses are shown to have left
    // no packet behind.
    while (library.GetTXPacket(packet))
        ++queued;
    QCOMPARE(queued, KIVO_QUEUE_CAPACITY);
}

// With the link running, the notice stands while the queued presses go out and an answer comes
// in; the next press that the queue takes ends it. One tick of the transmit timer sends the whole
// backlog, so the checks run from the line's own steps.
void TestForm1::txQueueFullNoticeStands() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    NodeLibrary node;
    QStringList seen; // the status at each end of a packet (RTS off)
    connect(f.line, &ScriptedSerial::lineChanged, &w, [&] {
        const auto steps = AfterOpen(f.line->steps());
        if (steps.empty() || steps.back().kind != Step::Rts || steps.back().on) return;
        // The status is noted before anything else happens at this packet end. The third entry is
        // therefore still the notice, although the click two lines below replaces it, and the
        // fourth shows the effect of that click.
        seen << w.LblStatus->text();
        if (seen.size() == 2) f.line->feed(node.Packet(4, 1, 42)); // after two seconds
        if (seen.size() == 3) w.CmdSend->click();                  // the queue has room
        // Closing after the fourth packet ends the send loop early; otherwise the rest of the
        // backlog would go out with a pause after each packet. The list must then hold exactly
        // four entries.
        if (seen.size() == 4) QTimer::singleShot(0, &w, [&] { w.close(); });
    });
    for (int i = 0; i < 100; ++i)
        w.CmdSend->click();
    const QString notice = QStringLiteral("TX queue full, packet not sent (%1 presses refused)")
                               .arg(100 - KIVO_QUEUE_CAPACITY);
    QCOMPARE(w.LblStatus->text(), notice);
    QTRY_VERIFY_WITH_TIMEOUT(w.hasEnded(), Wait);
    QCOMPARE(w.Value->text(), QStringLiteral("42")); // the answer came in and was shown
    QCOMPARE(seen, QStringList({notice, notice, notice, QStringLiteral("K.I.V.O packet sent")}));
}

// Every status the program writes is readable in full: wrapped within the status line's width
// and grown downward, never over another control; only a text too long for all the room ends in
// an ellipsis, with the whole text in the tooltip.
void TestForm1::statusShownWhole_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::newRow("start-up") << " Comport 1 was succesfully initialized" << true;
    QTest::newRow("network busy") << "Serial Network busy, waiting..." << true;
    QTest::newRow("queue full") << "TX queue full, packet not sent (51 presses refused)" << true;
    QTest::newRow("device lost")
        << " Comport 1 lost: the device has gone (the other end of the pseudo-terminal has "
           "closed); waiting for it to return"
        << true;
    QTest::newRow("device busy") << " Comport 1 not opened: /dev/ttyUSB0 is busy (another program "
                                    "has it open for exclusive use)"
                                 << true;
    QTest::newRow("long device path")
        << " Comport 1 lost: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
        << true;
    // A text without blanks offers no place to break between words, and at this length it cannot
    // fit into the room below the label either.
    QTest::newRow("far too long") << QString(400, u'x') << false;
}

void TestForm1::statusShownWhole() {
    QFETCH(QString, text);
    QFETCH(bool, whole);
    ScriptedForm f;
    Form1& w = *f.form;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The geometry is taken before a text is set, because the label changes its height with the
    // text and the last check compares against this one-line size.
    const QRect design = w.LblStatus->geometry();
    w.LblStatus->setStatus(text);
    QCOMPARE(w.LblStatus->text(), text);

    const QStringList lines = w.LblStatus->wrappedLines();
    QCOMPARE(lines.join(QString()), text); // wrapping loses nothing
    const QFontMetrics metrics(w.LblStatus->font());
    // A line may end in a blank that sticks out past the width. It is not visible, so it is
    // trimmed before measuring.
    for (const QString& line : lines)
        QVERIFY2(metrics.horizontalAdvance(line.trimmed()) <= w.LblStatus->width(),
                 qPrintable(line));
    const QRect now = w.LblStatus->geometry();
    QCOMPARE(now.topLeft(), design.topLeft());
    QCOMPARE(now.width(), design.width());
    QVERIFY(now.bottom() < w.TxtSpy->geometry().top());
    // Only direct children share the label's coordinates, so only their geometries can be compared
    // with it. Inner parts, such as those of a text box, are left out.
    for (QWidget* other : w.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (other != w.LblStatus && other->isVisible())
            QVERIFY2(!other->geometry().intersects(now), qPrintable(other->objectName()));
    if (whole) {
        QVERIFY(now.height() >= int(lines.size()) * metrics.lineSpacing());
        QCOMPARE(w.LblStatus->toolTip(), QString());
    } else {
        QCOMPARE(w.LblStatus->toolTip(), text);
    }
    // A short status again gives back the one-line height.
    w.LblStatus->setStatus(QStringLiteral("K.I.V.O packet sent"));
    // A label that only ever grew would keep the height of the long text and fail here.
    QCOMPARE(w.LblStatus->geometry(), design);
}

// --- receive

void TestForm1::receiveOneBytePerEvent() {
    ScriptedForm f;
    f.form->Form_Load();
    // With the timer stopped the statistics change only when the handler is called by hand below,
    // after all three events have been served.
    f.form->SPYTimer->stop();
    QSignalSpy events(f.line, &SerialFacility::OnComm);
    f.line->feed(FromHex("00 00 00"));
    // Three bytes fed at once must still give three events, with one byte read in each. The zeros
    // do not start a packet, so each of them counts as a rejected byte.
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 3, Wait);
    QCOMPARE(f.line->inBufferCount(), 0);
    f.form->SPYTimer_Timer();
    QVERIFY(f.form->TxtStat->toPlainText().contains("Rejected Bytes...: 3\n"));
    QVERIFY(f.form->TxtStat->toPlainText().contains("Total Bytes......: 3\n"));
}

void TestForm1::otherEventsIgnored() {
    ScriptedForm f;
    f.form->Form_Load();
    // Places two bytes in the buffer without an event. The five events that follow have other
    // codes and must leave both there, and a single receive event then takes exactly one, so the
    // total is 1.
    f.line->feedSilently(FromHex("00 00"));
    QSignalSpy events(f.line, &SerialFacility::OnComm);
    for (int code : {CommEvent::Frame, CommEvent::CarrierDetect, CommEvent::Overrun,
                     CommEvent::Break, CommEvent::PortFault})
        f.line->raiseEvent(code);
    QTRY_COMPARE_WITH_TIMEOUT(events.count(), 5, Wait);
    QCOMPARE(f.line->inBufferCount(), 2);
    f.line->raiseEvent(CommEvent::Receive);
    QTRY_COMPARE_WITH_TIMEOUT(f.line->inBufferCount(), 1, Wait);
    f.form->SPYTimer_Timer();
    QVERIFY(f.form->TxtStat->toPlainText().contains("Total Bytes......: 1\n"));
}

void TestForm1::receivedPacketsShown() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    // The click takes the station address from the Source Address box. Without it the window would
    // not count the packets for station 1 below as its own.
    w.CmdSend->click(); // makes this station 1
    QTRY_COMPARE_WITH_TIMEOUT(CountRts(f.line->steps(), false), 2, Wait);

    NodeLibrary node;
    const QByteArray forUs = node.Packet(4, 1, 77);
    const QByteArray forOther = node.Packet(4, 9, 5);
    const QByteArray fromNoSource = node.Packet(-1, 1, 200, 1);
    // The zero byte in front belongs to no packet and must be rejected without spoiling the packet
    // right after it. All four parts arrive in one go, so the packet borders have to be found in
    // the stream.
    f.line->feed(QByteArray(1, '\x00') + forUs + forOther + fromNoSource);
    // Four lines are the packet sent by the click and the three fed ones. The packet for station 9
    // is logged as well, but it changes neither the panel nor the value, which end with the 200 of
    // the last packet for this station.
    QTRY_COMPARE_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n'), 4, Wait);
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("200"), Wait);
    QCOMPARE(w.LblStatus->text(), QStringLiteral("K.I.V.O packet received"));

    const QString panel = w.TxtReceive->toPlainText();
    const QRegularExpression panelPattern(
        "^ Source Address\\.{8}: -1\n Destination Address\\.{3}: 1\n Number of Databytes\\.{3}: 1\n"
        " Data Byte value \\(DB1\\)\\.: 200\n Error detection method: 4\n ACK/NAK\\.{15}: 1\n"
        " Command mode bit\\.{6}: 1\n Time received\\.{9}: \\d\\d:\\d\\d:\\d\\d$");
    QVERIFY2(panelPattern.match(panel).hasMatch(), qPrintable(panel));

    const QStringList lines = w.TxtSpy->toPlainText().split(u'\n');
    const QString time = "\\d\\d:\\d\\d:\\d\\d";
    const QStringList expected{"00001 \\| 00004 \\| 4 \\| 1 \\| 0 \\| 000 ",
                               "00004 \\| 00001 \\| 4 \\| 1 \\| 0 \\| 077 ",
                               "00004 \\| 00009 \\| 4 \\| 1 \\| 0 \\| 005 ",
                               "-00001 \\| 00001 \\| 4 \\| 1 \\| 1 \\| 200 "};
    for (int i = 0; i < expected.size(); ++i) {
        const QRegularExpression line("^" + time + " \\| " + expected[i] + "$");
        QVERIFY2(line.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    }
    QCOMPARE(lines.last(), QString()); // each line ends with a line end

    QTRY_VERIFY_WITH_TIMEOUT(w.TxtStat->toPlainText().contains("Received.........: 2\n"), Wait);
    const QString stats = w.TxtStat->toPlainText();
    const int received = 1 + forUs.size() + forOther.size() + fromNoSource.size();
    // Received counts the two packets for this station, and Received Bytes their lengths. Total
    // Packets is 4, because it also has the one sent and the one for station 9. Total Bytes is
    // everything that was fed plus the 8 bytes of the packet sent, without its "M".
    const QRegularExpression statsPattern(
        QString("^Rejected Packets\\.: 0\nTransmitted\\.{6}: 1\nReceived\\.{9}: 2\n"
                "Total Packets\\.{4}: 4\nRejected Bytes\\.{3}: 1\nReceived Bytes\\.{3}: %1\n"
                "Total Bytes\\.{6}: %2\nStatistics since\\.: %3\n$")
            .arg(forUs.size() + fromNoSource.size())
            .arg(received + 8)
            .arg(time));
    QVERIFY2(statsPattern.match(stats).hasMatch(), qPrintable(stats));
    // The caret, and so the view, is at the end of the log.
    QCOMPARE(w.TxtSpy->textCursor().position(), w.TxtSpy->document()->characterCount() - 1);
}

void TestForm1::userTextInLogStays() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    w.TxtSpy->setPlainText("typed by the user");
    w.CmdSend->click();
    // The log line is added directly behind the user's text, which had no line end, so there is
    // one line end in all. A log rewritten from scratch at each tick would lose the typed text.
    QTRY_COMPARE_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n'), 1, Wait);
    QVERIFY(w.TxtSpy->toPlainText().startsWith("typed by the user"));
    QVERIFY(w.TxtSpy->toPlainText().endsWith(" | 00001 | 00004 | 4 | 1 | 0 | 000 \n"));
}

void TestForm1::screenshotAfterRoundTrip() {
    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(CountRts(f.line->steps(), false), 2, Wait);
    NodeLibrary node;
    f.line->feed(node.Packet(4, 1, 42));
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("42"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n'), 2, Wait);
    QTRY_VERIFY_WITH_TIMEOUT(w.TxtStat->toPlainText().contains("Received.........: 1"), Wait);
    // A status longer than the line's width: it wraps and stays readable in the picture.
    f.line->loseDevice(QStringLiteral("the other end of the pseudo-terminal has closed"));
    const QStringList lines = w.LblStatus->wrappedLines();
    QVERIFY2(lines.size() >= 2, qPrintable(w.LblStatus->text()));
    QCOMPARE(w.LblStatus->toolTip(), QString()); // shown whole, no ellipsis

    const QString failed =
        SaveAndCheckStatusPicture(TakeStatusPicture(w), KIVO_DEMO_SCREENSHOT_DIR, "form1");
    // The helper returns an empty text on success and otherwise what went wrong, which is shown as
    // the failure message.
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

// The window needs a full application object with a screen, unlike the conversion tests, which run
// without one.
QTEST_MAIN(TestForm1)
#include "test_form1.moc"
