// The window over a real pseudo-terminal with the QSerialPort facility: bytes the program writes
// arrive at the other end, and bytes written there reach the library.
#include "qtserialfacility.h"
#include "testsupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

// Modem lines for one pseudo-terminal. A pty answers every modem-line ioctl with ENOTTY; this
// definition of ioctl, which takes precedence over the C library's for QSerialPort too, answers
// them for the one device a test names, so carrier detect and RTS can be driven and watched
// through the real QSerialPort path. Every other call goes on to the C library.
namespace modem {
dev_t device = 0; // the faked device, 0 for none
int lines = 0;    // TIOCM_RTS, TIOCM_DTR as the program set them
bool carrier = false;
std::function<void()> changed; // called after the program changed a line
} // namespace modem

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request,
                                                            ...) noexcept {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (modem::device != 0 && (request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
                               request == TIOCMBIC)) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == modem::device) {
            int* bits = static_cast<int*>(arg);
            if (request == TIOCMGET) {
                *bits = modem::lines | (modem::carrier ? TIOCM_CAR : 0);
                return 0;
            }
            const int mask = TIOCM_RTS | TIOCM_DTR;
            if (request == TIOCMSET)
                modem::lines = *bits & mask;
            else if (request == TIOCMBIS)
                modem::lines |= *bits & mask;
            else
                modem::lines &= ~*bits;
            if (modem::changed) modem::changed();
            return 0;
        }
    }
    using Ioctl = int (*)(int, unsigned long, ...);
    static const auto next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    return next(fd, request, arg);
}

using namespace kivo::demo;
using namespace kivo::demo::test;

namespace {

constexpr int Wait = 15000; // upper bound for a wait, never a timing requirement

} // namespace

class TestPty : public QObject {
    Q_OBJECT
  private slots:
    void roundTrip();
    void modemLines();
    void unavailableDevice();
    void busyDevice();
    void heldByAnotherProgram_data();
    void heldByAnotherProgram();
    void othersSeeTheWindowsHold();
    void hangUpClosesOnce();
    void reopenedUnderTheSameLink();
    void onlyANameComesBack();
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

// With modem lines: the program waits while carrier detect is high, then keys RTS around exactly
// the bytes of the packet.
void TestPty::modemLines() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    struct Reset {
        ~Reset() {
            modem::changed = nullptr;
            modem::device = 0;
        }
    } reset; // also when a check fails
    modem::device = pty.device();
    modem::lines = TIOCM_RTS | TIOCM_DTR;
    modem::carrier = true;
    QStringList log; // RTS changes, each with the bytes the other end had received by then
    modem::changed = [&] {
        log << QStringLiteral("RTS%1 after %2")
                   .arg(QLatin1Char(modem::lines & TIOCM_RTS ? '+' : '-'))
                   .arg(Hex(pty.received()));
    };
    PtyForm f(pty.slave());
    Form1& w = *f.form;
    w.Form_Load();
    QCOMPARE(f.messages, QStringList());
    QCOMPARE(modem::lines, 0); // DTR and RTS off
    log.clear();

    // While the program waits for the carrier, drop it once the wait has shown on the status
    // line and nothing has gone out.
    QString statusWhileBusy;
    QByteArray sentWhileBusy;
    QTimer watch;
    connect(&watch, &QTimer::timeout, &w, [&] {
        if (modem::carrier &&
            w.LblStatus->text() == QStringLiteral("Serial Network busy, waiting...")) {
            statusWhileBusy = w.LblStatus->text();
            sentWhileBusy = pty.received();
            modem::carrier = false;
        }
    });
    watch.start(20);
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(log.size(), 2, Wait);
    watch.stop();
    QCOMPARE(statusWhileBusy, QStringLiteral("Serial Network busy, waiting..."));
    QCOMPARE(sentWhileBusy, QByteArray());
    QCOMPARE(log, QStringList({QStringLiteral("RTS+ after "),
                               QStringLiteral("RTS- after 4D 54 51 41 04 01 00 48 BA")}));
    w.close();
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

// Another program's hold on the device: the lock the kivo tools take, or the exclusive-use flag,
// which does not stop an open by root. Either way the window gets no contact and says why.
void TestPty::heldByAnotherProgram_data() {
    QTest::addColumn<QString>("hold");
    QTest::addColumn<QString>("reason");
    QTest::newRow("kivo tool's lock") << "flock"
                                      << "another program holds its lock";
    QTest::newRow("exclusive use") << "TIOCEXCL"
                                   << "another program has it open for exclusive use";
}

void TestPty::heldByAnotherProgram() {
    QFETCH(QString, hold);
    QFETCH(QString, reason);
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    const int other = ::open(QFile::encodeName(pty.slave()).constData(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(other >= 0);
    if (hold == "flock") QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    if (hold == "TIOCEXCL") QCOMPARE(::ioctl(other, TIOCEXCL), 0);

    PtyForm f(pty.slave());
    f.form->Form_Load();
    ::close(other);
    QCOMPARE(f.messages, QStringList{QStringLiteral("No contact with COM-Port  2")});
    QCOMPARE(f.form->LblStatus->text(),
             QStringLiteral(" Comport 2 not opened: %1 is busy (%2)").arg(pty.slave(), reason));
    QVERIFY(!f.form->hasEnded());
    QVERIFY(!f.form->Serial->portOpen());
    QCOMPARE(f.diagnostics,
             QStringList{QStringLiteral("no contact with COM-Port 2: %1 is busy (%2)")
                             .arg(pty.slave(), reason)});
}

// While the window has the port open, a program that asks for the tools' lock or checks the
// exclusive-use flag finds the device taken; once the window has closed it, the device is free.
void TestPty::othersSeeTheWindowsHold() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    PtyForm f(pty.slave());
    f.form->Form_Load();
    QVERIFY(f.form->Serial->portOpen());
    const int other = ::open(QFile::encodeName(pty.slave()).constData(),
                             O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(other >= 0); // root is not stopped by the exclusive-use flag
    int exclusive = 0;
    QCOMPARE(::ioctl(other, TIOCGEXCL, &exclusive), 0);
    QVERIFY(exclusive != 0);
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
    QCOMPARE(errno, EWOULDBLOCK);
    f.form->close();
    QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// The other end closes while the line is idle: every read of the port fails from then on. The
// port is closed once, the loss is reported once, and the failing reads stop: a handful of port
// events, however long the window then waits for the device.
void TestPty::hangUpClosesOnce() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    // Through a link that goes with the device: the number of a pseudo-terminal is soon given to
    // another one, which the window would rightly open as the device come back.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("end"));
    QVERIFY(QFile::link(pty.slave(), link));
    PtyForm f(link);
    Form1& w = *f.form;
    w.Form_Load();
    QVERIFY(w.Serial->portOpen());
    QSignalSpy lost(w.Serial, &SerialFacility::PortLost);
    QSignalSpy events(w.Serial, &SerialFacility::OnComm);
    QSignalSpy watch(w.PortTimer, &QTimer::timeout);
    QFile::remove(link);
    pty.Close();
    QTRY_VERIFY_WITH_TIMEOUT(!w.Serial->portOpen(), Wait);
    QTRY_VERIFY_WITH_TIMEOUT(watch.count() >= 2, Wait);
    QCOMPARE(lost.count(), 1);
    QVERIFY2(events.count() <= 3, qPrintable(QString::number(events.count())));
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 2 lost: the device has gone (the device "
                                                 "hung up); waiting for it to return"));
    QVERIFY(f.messages.isEmpty());
    QVERIFY(!f.ended);
}

// The window opened a symbolic link to one end of a line; that line ends and another starts
// under the same link. The window reopens the link by itself and goes on sending.
void TestPty::reopenedUnderTheSameLink() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("window-end"));
    auto first = std::make_unique<PseudoTerminal>();
    if (!first->ok()) QSKIP("no pseudo-terminal available");
    QVERIFY(QFile::link(first->slave(), link));
    PtyForm f(link);
    Form1& w = *f.form;
    w.Form_Load();
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 2 was succesfully initialized"));

    first->Close();
    QFile::remove(link);
    QTRY_VERIFY_WITH_TIMEOUT(!w.Serial->portOpen(), Wait);
    first.reset();
    PseudoTerminal second;
    QVERIFY(second.ok());
    QVERIFY(QFile::link(second.slave(), link));
    QTRY_VERIFY_WITH_TIMEOUT(w.Serial->portOpen(), Wait);
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 2 reopened: the device is back"));
    QCOMPARE(f.diagnostics.last(), QStringLiteral("COM-Port 2 reopened: ") + link);

    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(Hex(second.received()), QStringLiteral("4D 54 51 41 04 01 00 48 BA"),
                              Wait);
    QVERIFY(f.messages.isEmpty());
    w.close();
}

// What the window looks for while its device is away: a name that follows the device comes
// back, a pseudo-terminal's own number does not (the next one made gets it, maybe a terminal's).
void TestPty::onlyANameComesBack() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("end"));
    QVERIFY(QFile::link(pty.slave(), link));
    QtSerialFacility serial;
    const struct {
        QString device;
        bool back;
    } cases[] = {
        {pty.slave(), false},
        {link, true},
        {dir.filePath(QStringLiteral("nothing")), false},
        {QStringLiteral("/dev/null"), true},
    };
    for (const auto& c : cases) {
        serial.setDevice(c.device);
        QVERIFY2(serial.deviceExists() == c.back, qPrintable(c.device));
    }
}

QTEST_MAIN(TestPty)
#include "test_pty.moc"
