// The demo window against a simulated node over a real virtual line: `kivo line` joins three
// pseudo-terminals, `kivo node --address 4` answers on one, the window (offscreen, buttons
// clicked here) drives the second, `kivo monitor` listens on the third. Every wait is on output
// or on the window's contents, with a limit that only catches a hang. The line is also ended
// and started again under the same names (`kivo line --link`) while the window stays open, and
// the demo program itself is run as a child to measure what a hang-up costs it.
#include "form1.h"
#include "qtserialfacility.h"
#include "testsupport.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

using namespace kivo::demo;

namespace {

// The window hands a packet to its port one byte at a time and lets events run in between; on a
// machine loaded with parallel sanitizer builds that can leave pauses inside a packet longer
// than the 3.6 ms gap of 9600 baud, after which a node drops the packet. The node is told of a
// longer gap, as a node behind a slow host would be.
#define NODE_GAP "--gap", "200"

constexpr int Limit = 30000; // ms; an upper bound, never a timing requirement

// A child process, `kivo` unless another program is named, ended by its PID when the test leaves.
class Child {
  public:
    explicit Child(const QStringList& args, const QString& program = QStringLiteral(KIVO_TOOL)) {
        process_.setProgram(program);
        process_.setArguments(args);
        process_.start();
    }
    qint64 Pid() const { return process_.processId(); }
    ~Child() { Stop(SIGKILL); }

    bool Started() { return process_.waitForStarted(Limit); }
    // Waits for the child to end by itself.
    bool Finished() { return process_.waitForFinished(Limit); }
    // Everything the child wrote so far on stdout / stderr.
    QString Out() {
        out_ += QString::fromLocal8Bit(process_.readAllStandardOutput());
        return out_;
    }
    QString Err() {
        err_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return err_;
    }
    // Sends `sig` to the child's PID and waits for it to end; its exit code, or -1.
    int Stop(int sig = SIGINT) {
        if (process_.state() == QProcess::NotRunning) return ExitCode();
        ::kill(static_cast<pid_t>(process_.processId()), sig);
        if (!process_.waitForFinished(Limit)) {
            process_.kill();
            process_.waitForFinished(Limit);
            return -1;
        }
        Out();
        Err();
        return ExitCode();
    }

  private:
    int ExitCode() const {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QProcess process_;
    QString out_, err_;
};

// User plus system CPU time of a process so far, in seconds, from /proc/PID/stat; -1 when unknown.
double CpuSeconds(qint64 pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name, in parentheses, may hold blanks: the fields count from after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// True while some program holds the lock the kivo tools and the window take on a device.
bool Held(const QString& device) {
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

QString Screenshots() {
    return QStringLiteral(KIVO_E2E_SCREENSHOT_DIR);
}

} // namespace

class TestDemoWithNode : public QObject {
    Q_OBJECT
  private slots:
    void sendThenReadShowsTheNodesValue();
    void oneDeviceOneProgram();
    void lineRestartedUnderTheSameNames();
    void hangUpCostsTheProgramNoCpu();
};

void TestDemoWithNode::sendThenReadShowsTheNodesValue() {
    Child line({"line", "--ends", "3"});
    QVERIFY(line.Started());
    QTRY_VERIFY_WITH_TIMEOUT(line.Out().count(u'\n') >= 3, Limit);
    const QStringList ends = line.Out().split(u'\n', Qt::SkipEmptyParts);
    Child node({"node", ends[0], "--address", "4", NODE_GAP});
    Child monitor({"monitor", ends[2]});
    QTRY_VERIFY_WITH_TIMEOUT(node.Err().contains("listening on"), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(monitor.Err().contains("listening on"), Limit);

    QStringList messages;
    Form1Options options;
    options.port = 1;
    options.device = ends[1];
    options.libraryPath = QStringLiteral(KIVO_LIBRARY);
    options.serial = new QtSerialFacility;
    options.message = [&messages](QMessageBox::Icon, const QString&, const QString& text) {
        messages << text;
    };
    options.onEnd = [](int) {};
    Form1 w(std::move(options));
    w.Form_Load();
    QCOMPARE(messages, QStringList());
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 1 was succesfully initialized"));

    // Send 7: the node takes the value and echoes it back to the window's address 1.
    w.TxtData->setText(QStringLiteral("7"));
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("7"), Limit);
    QString panel = w.TxtReceive->toPlainText();
    QVERIFY2(panel.contains(" Source Address........: 4"), qPrintable(panel));
    QVERIFY2(panel.contains(" Destination Address...: 1"), qPrintable(panel));
    QVERIFY2(panel.contains(" Data Byte value (DB1).: 7"), qPrintable(panel));
    QVERIFY2(panel.contains(" Command mode bit......: 0"), qPrintable(panel));

    // Read (the Command box's 128 with CMD 1): the node answers with its value, 7.
    w.Value->setText(QStringLiteral("---"));
    w.Readout->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("7"), Limit);
    panel = w.TxtReceive->toPlainText();
    QVERIFY2(panel.contains(" Command mode bit......: 1"), qPrintable(panel));
    QVERIFY2(panel.contains(" Data Byte value (DB1).: 7"), qPrintable(panel));

    // The window's log and the monitor on the third end saw the same four packets.
    const QStringList expected = {
        " | 00001 | 00004 | 4 | 1 | 0 | 007 ", " | 00004 | 00001 | 4 | 1 | 0 | 007 ",
        " | 00001 | 00004 | 4 | 1 | 1 | 128 ", " | 00004 | 00001 | 4 | 1 | 1 | 007 "};
    QTRY_VERIFY_WITH_TIMEOUT(monitor.Out().count(u'\n') >= 4, Limit);
    QTRY_VERIFY_WITH_TIMEOUT(w.TxtSpy->toPlainText().count(u'\n') >= 4, Limit);
    const QStringList seen = monitor.Out().split(u'\n', Qt::SkipEmptyParts);
    const QStringList logged = w.TxtSpy->toPlainText().split(u'\n', Qt::SkipEmptyParts);
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(seen[i].endsWith(expected[i]), qPrintable(seen[i]));
        QVERIFY2(logged[i].endsWith(expected[i]), qPrintable(logged[i]));
    }
    QCOMPARE(messages, QStringList());

    w.close();
    QVERIFY(w.hasEnded());
    QCOMPARE(monitor.Stop(), 0);
    QVERIFY2(monitor.Out().contains("Total Packets....: 4\n"), qPrintable(monitor.Out()));
    QCOMPARE(node.Stop(), 0);
    QVERIFY2(node.Out().contains("Transmitted......: 2\n"), qPrintable(node.Out()));
    QCOMPARE(line.Stop(), 0);
}

// A device that `kivo node` holds gives the window no contact, with the reason beside the box;
// a device the window holds is busy for `kivo node`, which says the window may hold it.
void TestDemoWithNode::oneDeviceOneProgram() {
    Child line({"line", "--ends", "2"});
    QVERIFY(line.Started());
    QTRY_VERIFY_WITH_TIMEOUT(line.Out().count(u'\n') >= 2, Limit);
    const QString end = line.Out().split(u'\n', Qt::SkipEmptyParts)[0];

    QStringList messages, diagnostics;
    auto window = [&] {
        Form1Options options;
        options.port = 1;
        options.device = end;
        options.libraryPath = QStringLiteral(KIVO_LIBRARY);
        options.serial = new QtSerialFacility;
        options.message = [&messages](QMessageBox::Icon, const QString&, const QString& text) {
            messages << text;
        };
        options.diagnostic = [&diagnostics](const QString& text) { diagnostics << text; };
        options.onEnd = [](int) {};
        return std::make_unique<Form1>(std::move(options));
    };

    {
        Child node({"node", end, "--address", "4", NODE_GAP});
        QTRY_VERIFY_WITH_TIMEOUT(node.Err().contains("listening on"), Limit);
        auto w = window();
        w->Form_Load();
        QCOMPARE(messages, QStringList{QStringLiteral("No contact with COM-Port  1")});
        QCOMPARE(w->LblStatus->text(),
                 QStringLiteral(" Comport 1 not opened: %1 is busy (another program holds its "
                                "lock)")
                     .arg(end));
        QCOMPARE(diagnostics.size(), 1);
        QVERIFY2(diagnostics[0].contains(end + " is busy"), qPrintable(diagnostics[0]));
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        const QString failed =
            test::SaveAndCheckStatusPicture(test::TakeStatusPicture(*w), Screenshots(), "busy");
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QCOMPARE(node.Stop(), 0);
    }

    messages.clear();
    auto w = window();
    w->Form_Load();
    QCOMPARE(messages, QStringList());
    QCOMPARE(w->LblStatus->text(), QStringLiteral(" Comport 1 was succesfully initialized"));
    Child node({"node", end, "--address", "4", NODE_GAP});
    QVERIFY(node.Started());
    QVERIFY(node.Finished());
    QCOMPARE(node.Stop(), 1);
    // The lock does not say who holds it; the message names both kinds of holder.
    QVERIFY2(node.Err().contains(end + " is busy (a kivo tool or the demo window has it open)"),
             qPrintable(node.Err()));
    w->close();
    QCOMPARE(line.Stop(), 0);
}

// The line ends under the open window and is started again under the same --link names: the
// window says the device has gone, holds a press meanwhile instead of calling it sent, reopens
// the device by itself, and a Send is answered by the node again. Each state is photographed.
void TestDemoWithNode::lineRestartedUnderTheSameNames() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString nodeEnd = dir.filePath(QStringLiteral("node-end"));
    const QString windowEnd = dir.filePath(QStringLiteral("window-end"));
    const QStringList lineArgs{"line", "--link", nodeEnd, "--link", windowEnd};
    auto line = std::make_unique<Child>(lineArgs);
    QTRY_VERIFY_WITH_TIMEOUT(line->Err().contains("relaying"), Limit);
    auto node = std::make_unique<Child>(QStringList{"node", nodeEnd, "--address", "4"});
    QTRY_VERIFY_WITH_TIMEOUT(node->Err().contains("listening on"), Limit);

    QStringList messages, diagnostics;
    std::map<QString, test::StatusPicture> pictures; // taken as the window reports each event
    Form1Options options;
    options.port = 1;
    options.device = windowEnd;
    options.libraryPath = QStringLiteral(KIVO_LIBRARY);
    options.serial = new QtSerialFacility;
    options.message = [&messages](QMessageBox::Icon, const QString&, const QString& text) {
        messages << text;
    };
    Form1* form = nullptr;
    options.diagnostic = [&](const QString& text) {
        diagnostics << text;
        if (text.contains(" reopened: ")) pictures["reopened"] = test::TakeStatusPicture(*form);
    };
    options.onEnd = [](int) {};
    Form1 w(std::move(options));
    form = &w;
    w.Form_Load();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.LblStatus->text(), QStringLiteral(" Comport 1 was succesfully initialized"));
    w.TxtData->setText(QStringLiteral("7"));
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("7"), Limit);

    // The line ends: the window sees the hang-up once and waits for the device.
    QCOMPARE(node->Stop(), 0);
    QCOMPARE(line->Stop(), 0);
    QVERIFY(!QFileInfo::exists(windowEnd));
    const QString lost = QStringLiteral(" Comport 1 lost: the device has gone (the device hung "
                                        "up); waiting for it to return");
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(), lost, Limit);
    pictures["lost"] = test::TakeStatusPicture(w);
    // A press now is held, and nothing says it was sent.
    w.TxtData->setText(QStringLiteral("8"));
    w.CmdSend->click();
    const QString held =
        QStringLiteral(" Comport 1 not open, packet held until the device returns");
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(), held, Limit);
    pictures["held"] = test::TakeStatusPicture(w);
    QCOMPARE(w.TxtSpy->toPlainText().count(u'\n'), 2);

    // The line again under the same names: the window reopens its end and sends the held packet
    // (nobody answers it: the node is not back yet).
    line = std::make_unique<Child>(lineArgs);
    QTRY_VERIFY_WITH_TIMEOUT(line->Err().contains("relaying"), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(pictures.count("reopened") == 1, Limit);
    QCOMPARE(diagnostics.filter(" reopened: ").size(), 1);
    QCOMPARE(diagnostics.filter(" lost: ").size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.LblStatus->text(), QStringLiteral("K.I.V.O packet sent"), Limit);
    QTRY_VERIFY_WITH_TIMEOUT(
        w.TxtSpy->toPlainText().contains(" | 00001 | 00004 | 4 | 1 | 0 | 008 "), Limit);

    // The node again: a Send is answered, with no restart of the window.
    node = std::make_unique<Child>(QStringList{"node", nodeEnd, "--address", "4"});
    QTRY_VERIFY_WITH_TIMEOUT(node->Err().contains("listening on"), Limit);
    w.TxtData->setText(QStringLiteral("9"));
    w.CmdSend->click();
    QTRY_COMPARE_WITH_TIMEOUT(w.Value->text(), QStringLiteral("9"), Limit);
    QVERIFY2(w.TxtReceive->toPlainText().contains(" Source Address........: 4"),
             qPrintable(w.TxtReceive->toPlainText()));

    // Presses faster than the line: the notice of refused presses, photographed at once.
    for (int i = 0; i < 100; ++i)
        w.CmdSend->click();
    QVERIFY2(w.LblStatus->text().startsWith("TX queue full, packet not sent ("),
             qPrintable(w.LblStatus->text()));
    pictures["tx-full"] = test::TakeStatusPicture(w);
    QCOMPARE(messages, QStringList());

    w.close();
    QCOMPARE(node->Stop(), 0);
    QCOMPARE(line->Stop(), 0);
    QCOMPARE(int(pictures.size()), 4);
    for (const auto& [name, picture] : pictures) {
        const QString failed = test::SaveAndCheckStatusPicture(picture, Screenshots(), name);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
}

// The demo program as a user starts it, on one end of a line that then ends: over five seconds
// after the hang-up, while it waits for the device, it uses well under a second of CPU time (a
// port left open on a hung-up device would read end-of-file in a loop, a whole core). Then it
// reopens the line started again under the same name.
void TestDemoWithNode::hangUpCostsTheProgramNoCpu() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString windowEnd = dir.filePath(QStringLiteral("window-end"));
    const QStringList lineArgs{"line", "--link", windowEnd};
    auto line = std::make_unique<Child>(lineArgs);
    QTRY_VERIFY_WITH_TIMEOUT(line->Err().contains("relaying"), Limit);
    Child window({"--device", windowEnd}, QStringLiteral(KIVO_DEMO_PROGRAM));
    QVERIFY(window.Started());
    QTRY_VERIFY_WITH_TIMEOUT(Held(windowEnd), Limit); // the program has opened its port

    QCOMPARE(line->Stop(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(window.Err().contains("COM-Port 1 lost: " + windowEnd), Limit);
    const double before = CpuSeconds(window.Pid());
    QVERIFY(before >= 0);
    QTest::qWait(5000); // the interval measured, not a synchronisation
    const double used = CpuSeconds(window.Pid()) - before;
    qInfo("CPU time of the window in the 5 s after the hang-up: %.2f s", used);
    QVERIFY2(used < 0.5, qPrintable(QString::number(used)));
    QCOMPARE(window.Err().count("COM-Port 1 lost: "), 1);

    line = std::make_unique<Child>(lineArgs);
    QTRY_VERIFY_WITH_TIMEOUT(window.Err().contains("COM-Port 1 reopened: " + windowEnd), Limit);
    QVERIFY(Held(windowEnd));
    QVERIFY2(!window.Err().contains("Unexpected"), qPrintable(window.Err()));
    window.Stop(SIGTERM);
    QCOMPARE(line->Stop(), 0);
}

QTEST_MAIN(TestDemoWithNode)
#include "e2e_demo.moc"
