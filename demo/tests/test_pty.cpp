// The window over a real pseudo-terminal with the QSerialPort facility: bytes the program writes
// arrive at the other end, and bytes written there reach the library.
#include "qtserialfacility.h"
#include "testsupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

using namespace kivo::demo;
using namespace kivo::demo::test;

namespace {

constexpr int Wait = 15000; // upper bound for a wait, never a timing requirement

// The master side of a pseudo-terminal pair; the program opens the slave as its serial device.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        const char* name = ptsname(master_);
        if (name) slave_ = QString::fromLocal8Bit(name);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return master_ >= 0 && !slave_.isEmpty(); }
    QString slave() const { return slave_; }
    // Everything the program has written so far.
    QByteArray received() {
        char buffer[256];
        ssize_t n;
        while ((n = read(master_, buffer, sizeof buffer)) > 0)
            received_.append(buffer, n);
        return received_;
    }
    bool send(const QByteArray& bytes) {
        return write(master_, bytes.constData(), bytes.size()) == bytes.size();
    }

  private:
    int master_ = -1;
    QString slave_;
    QByteArray received_;
};

struct PtyForm {
    explicit PtyForm(const QString& device) {
        Form1Options options;
        options.port = 2;
        options.device = device;
        options.libraryPath = LibraryPath();
        options.serial = new QtSerialFacility;
        options.message = [this](QMessageBox::Icon, const QString&, const QString& text) {
            messages << text;
        };
        options.onEnd = [](int) {};
        form = std::make_unique<Form1>(std::move(options));
    }
    QStringList messages;
    std::unique_ptr<Form1> form;
};

} // namespace

class TestPty : public QObject {
    Q_OBJECT
  private slots:
    void roundTrip();
    void unavailableDevice();
    void busyDevice();
};

void TestPty::roundTrip() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    PtyForm f(pty.slave());
    Form1& w = *f.form;
    w.Form_Load();
    QCOMPARE(f.messages, QStringList());
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 2 was succesfully initialized"));
    QCOMPARE(w.Serial->device(), pty.slave());

    // Out: "M" and the packet; a pseudo-terminal has no carrier, so nothing waits.
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(Hex(pty.received()), QStringLiteral("4D 54 51 41 04 01 00 48 BA"),
                              Wait);
    QVERIFY(!w.Serial->cdHolding());

    // In: a node's answer reaches the library and the displays.
    NodeLibrary node;
    QVERIFY(pty.send(node.Packet(4, 1, 99)));
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("99"), Wait);
    QTRY_COMPARE_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n'), 2, Wait);
    QVERIFY(
        w.TxtSpy->toPlainText().split(u'\n')[1].contains(" | 00004 | 00001 | 4 | 1 | 0 | 099 "));
    QTRY_VERIFY_WITH_TIMEOUT(w.TxtStat->toPlainText().contains("Received.........: 1\n"), Wait);
    QVERIFY(f.messages.isEmpty());

    w.close();
    QVERIFY(w.hasEnded());
    QVERIFY(!w.Serial->portOpen());
}

void TestPty::unavailableDevice() {
    PtyForm f(QStringLiteral("/dev/kivo-no-such-device"));
    f.form->Form_Load();
    QCOMPARE(f.messages, QStringList{QStringLiteral("No contact with COM-Port  2")});
    QVERIFY(!f.form->hasEnded());
    QCOMPARE(f.form->windowTitle(), QStringLiteral("K.I.V.O Demo 2 - DLL Version  1.0"));
    QCOMPARE(f.form->LblStatus->text(), QString());
}

// A device another program holds is unavailable, not an unexpected failure.
void TestPty::busyDevice() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    PtyForm first(pty.slave());
    first.form->Form_Load();
    QCOMPARE(first.messages, QStringList());
    PtyForm second(pty.slave());
    second.form->Form_Load();
    QCOMPARE(second.messages, QStringList{QStringLiteral("No contact with COM-Port  2")});
    QVERIFY(!second.form->hasEnded());
}

QTEST_MAIN(TestPty)
#include "test_pty.moc"
