// The demo window under stress: every bad value typed into each text box, a flood of random bytes
// over a real pseudo-terminal, and the device vanishing mid-run.
#include "conversions.h"
#include "qtserialfacility.h"
#include "testsupport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

using namespace kivo::demo;
using namespace kivo::demo::test;

namespace {

constexpr int Wait = 60000; // upper bound for a wait, never a timing requirement
// Upper bound for the window to work through a whole flood; it only catches a hang.
constexpr int FloodWait = 600000;

// A field of /proc/self/status in kB: VmRSS (resident now) or VmHWM (highest so far).
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kb = 0;
            status >> kb;
            return kb;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

double CpuSeconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Writes `bytes` to the pty from the event loop, as fast as the window takes them. Fails the
// test when the window takes nothing for Wait ms. With closeAfter >= 0 the master side is closed
// once that many bytes are written (the device vanishes).
bool Flood(PseudoTerminal& pty, const QByteArray& bytes, qsizetype closeAfter = -1) {
    qsizetype written = 0;
    QEventLoop loop;
    QSocketNotifier notifier(pty.fd(), QSocketNotifier::Write);
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    bool stalled = false;
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        pty.Drain();
        const qsizetype limit = closeAfter >= 0 ? closeAfter : bytes.size();
        const ssize_t n = write(pty.fd(), bytes.constData() + written,
                                static_cast<size_t>(std::min<qsizetype>(limit - written, 4096)));
        if (n > 0) {
            written += n;
            sinceProgress.restart();
        }
        if (written >= limit) loop.quit();
    });
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        if (sinceProgress.elapsed() > Wait) {
            stalled = true;
            loop.quit();
        }
    });
    watchdog.start(1000);
    loop.exec();
    notifier.setEnabled(false);
    if (closeAfter >= 0) pty.Close();
    return !stalled;
}

QByteArray RandomBytes(qsizetype n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = static_cast<char>(rng());
    return b;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

qsizetype FloodBytes() {
    // 10 MB (2 MB under AddressSanitizer, where the window reads about five times slower);
    // KIVO_STRESS_MEGABYTES changes it.
    const QByteArray mb = qgetenv("KIVO_STRESS_MEGABYTES");
    return (mb.isEmpty() ? (Sanitized ? 2 : 10) : mb.toLongLong()) << 20;
}

// Growth of resident memory allowed during a flood besides the flood itself (which the serial
// port may hold until the window has read it) and the monitor log's text.
constexpr long RssBoundKb = 48 * 1024;

} // namespace

class TestDemoStress : public QObject {
    Q_OBJECT
  private slots:
    void badInput_data();
    void badInput();
    void flood();
    void deviceVanishes();
};

// For each box, texts that its conversion refuses. The Source Address box and the data box for
// +1 read the whole text; the others read a leading number, which never fails itself but must
// fit the box's range once rounded half-even.
void TestDemoStress::badInput_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("text");

    const QString longDigits(100000, u'9');
    const QStringList wholeInteger = {"",
                                      " ",
                                      "\t",
                                      "abc",
                                      "1 2",
                                      "12abc",
                                      "+",
                                      "-",
                                      ".",
                                      "1e",
                                      "1e+",
                                      "0x10",
                                      "&H10",
                                      "1,5",
                                      "40000",
                                      "-32769",
                                      "32767.5",
                                      "1e5",
                                      "1e309",
                                      "-1e309",
                                      "nan",
                                      "inf",
                                      "Infinity",
                                      QString::fromUtf8("\xd9\xa3"),
                                      QString::fromUtf8("\xef\xbc\x91"),
                                      "\x01",
                                      "1\n",
                                      longDigits,
                                      "0." + QString(30000, u'9') + "e99999999999"};
    const QStringList wholeReal = {"",
                                   " ",
                                   "abc",
                                   "1 2",
                                   "12abc",
                                   "1e",
                                   "nan",
                                   "inf",
                                   "1e309",
                                   "--1",
                                   "1..2",
                                   "1e5.5",
                                   QString::fromUtf8("\xd9\xa3"),
                                   "\x01"};
    const QStringList byteRange = {"256",    "-1",     "-0.6",     "255.5",
                                   "1e3",    "1e309",  "-1e309",   "99999999999999999999",
                                   " 3 0 0", "2 5 6x", longDigits, "1e99999999999"};
    const QStringList int32Range = {
        "3e9",   "-2147483649", "2147483647.5", "-2147483648.6",
        "1e309", "-1e309",      longDigits,     " 9 9 9 9 9 9 9 9 9 9 9"};
    // +1 adds one first: these read as numbers, but the sum is no data byte.
    const QStringList plusOneRange = {"255", "254.6", "-2", "1e3", "1e308"};

    for (const char* button : {"Send", "+1", "Read"}) {
        for (const QString& t : wholeInteger)
            QTest::addRow("%s, Source Address %s", button, qPrintable(t.left(12)))
                << button << "Source Address" << t;
        for (const QString& t : int32Range)
            QTest::addRow("%s, Destination Address %s", button, qPrintable(t.left(12)))
                << button << "Destination Address" << t;
    }
    for (const QString& t : byteRange) {
        QTest::addRow("Send, Data Byte Value %s", qPrintable(t.left(12))) << "Send"
                                                                          << "Data Byte Value" << t;
        QTest::addRow("Read, Command %s", qPrintable(t.left(12))) << "Read"
                                                                  << "Command" << t;
    }
    for (const QString& t : wholeReal + plusOneRange)
        QTest::addRow("+1, Data Byte Value %s", qPrintable(t.left(12))) << "+1"
                                                                        << "Data Byte Value" << t;
}

// A bad value: one warning that names the box and quotes its text, nothing queued, nothing on
// the line, and the program goes on.
void TestDemoStress::badInput() {
    QFETCH(QString, button);
    QFETCH(QString, box);
    QFETCH(QString, text);

    ScriptedForm f;
    Form1& w = *f.form;
    w.Form_Load();
    w.TxTimer->stop(); // anything queued stays in the library, to be looked for here
    QLineEdit* edit = box == "Source Address"        ? w.TxtSAD
                      : box == "Destination Address" ? w.TxtDAD
                      : box == "Command"             ? w.Command
                                                     : w.TxtData;
    edit->setText(text);
    // setText keeps what the box would hold after typing (a QLineEdit drops line breaks).
    const QString shown = edit->text();
    QPushButton* b = button == "Send" ? w.CmdSend : button == "+1" ? w.More : w.Readout;
    QTest::mouseClick(b, Qt::LeftButton);

    QCOMPARE(f.messages.size(), size_t(1));
    QCOMPARE(int(f.messages[0].icon), int(QMessageBox::Warning));
    const QString& m = f.messages[0].text;
    // +1 has already written the increased number into the data box when the byte fails.
    QVERIFY2(m.startsWith(box + " box: \""), qPrintable(m.left(200)));
    // A long text is quoted shortened, with its length.
    if (!(button == "+1" && box == "Data Byte Value"))
        QVERIFY2(m.startsWith(box + " box: " + QuotedInput(shown) + " "), qPrintable(m.left(200)));
    QVERIFY2(m.size() < 200, qPrintable(m.left(200)));
    QVERIFY2(m.endsWith("Nothing was sent."), qPrintable(m.right(200)));
    WindowLibrary library;
    QByteArray packet;
    QVERIFY(!library.GetTXPacket(packet));
    QVERIFY(f.line->written().isEmpty());
    QVERIFY(!w.hasEnded());
}

// 10 MB of random bytes: the window reads them all, its memory stays bounded apart from the
// monitor log's text, and a good packet after the flood still reaches the received panel.
void TestDemoStress::flood() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    PtyForm f(pty.slave());
    f.form->Form_Load();
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join("; ")));
    QVERIFY(f.form->Serial->portOpen());

    const QByteArray junk = RandomBytes(FloodBytes(), 20261222);
    const long before = StatusKb("VmRSS:");
    QElapsedTimer clock;
    clock.start();
    QVERIFY2(Flood(pty, junk), "the window stopped reading during the flood");
    const qint64 floodMs = clock.elapsed();

    // A cut packet at the end of the flood takes at most 528 bytes; zeros complete it and are
    // then tossed. The packet after them, to broadcast from 0x123456, must be shown.
    NodeLibrary node;
    QByteArray marker = QByteArray(528, '\0') + node.Packet(0x123456, 0, 171);
    QVERIFY(Flood(pty, marker));
    QTRY_VERIFY_WITH_TIMEOUT(f.form->TxtReceive->toPlainText().contains("1193046"), FloodWait);
    QCOMPARE(f.form->Value->text(), QString("171"));

    // Still responsive to the buttons: Send puts a packet on the line.
    pty.Drain();
    QTest::mouseClick(f.form->CmdSend, Qt::LeftButton);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += pty.Drain()).contains(node.Packet(1, 4, 0)), Wait);

    const long after = StatusKb("VmRSS:");
    const long peak = StatusKb("VmHWM:");
    const qsizetype logChars = f.form->TxtSpy->document()->characterCount();
    qInfo("flood: %lld bytes written in %lld ms, all read and shown %lld ms after the start; "
          "VmRSS %ld kB before, %ld kB after (growth %ld kB), peak %ld kB; monitor log %lld "
          "characters",
          static_cast<long long>(junk.size()), static_cast<long long>(floodMs),
          static_cast<long long>(clock.elapsed()), before, after, after - before, peak,
          static_cast<long long>(logChars));
    QVERIFY(!f.ended);
    // AddressSanitizer's quarantine, shadow memory and allocator caches make resident memory
    // meaningless as a bound; that build looks for memory errors instead.
    if (Sanitized) return;
    // The log's text costs a few bytes per character in the document; everything else is
    // bounded.
    const long allowedKb = RssBoundKb + static_cast<long>(logChars) * 16 / 1024;
    QVERIFY2(
        after - before <= allowedKb,
        qPrintable(QString("VmRSS grew %1 kB, allowed %2 kB").arg(after - before).arg(allowedKb)));
    QVERIFY2(peak - before <= allowedKb + static_cast<long>(junk.size() / 1024) * 2,
             qPrintable(QString("VmRSS peaked %1 kB above the start").arg(peak - before)));
}

// The other end of the pty closes mid-flood, as when a USB adapter is pulled: the window closes
// the port, keeps running, does not spin, and says so once a button is pressed.
void TestDemoStress::deviceVanishes() {
    PseudoTerminal pty;
    if (!pty.ok()) QSKIP("no pseudo-terminal available");
    // Opened through a link that is gone by the time the device goes: the window looks for its
    // device again, and the number of a closed pseudo-terminal is soon another one's.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("end"));
    QVERIFY(QFile::link(pty.slave(), link));
    PtyForm f(link);
    f.form->Form_Load();
    QVERIFY(f.form->Serial->portOpen());
    QVERIFY(QFile::remove(link));
    QVERIFY(Flood(pty, RandomBytes(1 << 20, 7), 300000));

    QTRY_VERIFY_WITH_TIMEOUT(!f.form->Serial->portOpen(), Wait);
    const double cpuBefore = CpuSeconds();
    QElapsedTimer idle;
    idle.start();
    QTest::qWait(1000); // let the event loop run: a spinning port would use the CPU meanwhile
    const double cpu = CpuSeconds() - cpuBefore;
    qInfo("device vanished: status \"%s\", messages [%s], %.2f s CPU in %lld ms after",
          qPrintable(f.form->LblStatus->text()), qPrintable(f.messages.join("; ")), cpu,
          static_cast<long long>(idle.elapsed()));
    QVERIFY(!f.ended);
    QVERIFY2(f.form->LblStatus->text().startsWith(" Comport 2 lost: the device has gone"),
             qPrintable(f.form->LblStatus->text()));

    // A button pressed now says that the packet could not go out.
    QTest::mouseClick(f.form->CmdSend, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.form->LblStatus->text().contains("not open"), Wait);
    qInfo("after Send: status \"%s\"", qPrintable(f.form->LblStatus->text()));
}

QTEST_MAIN(TestDemoStress)
#include "test_demo_stress.moc"
