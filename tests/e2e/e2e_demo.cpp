// The demo window against a simulated node over a real virtual line: `kivo line` joins three
// pseudo-terminals, `kivo node --address 4` answers on one, the window (offscreen, buttons
// clicked here) drives the second, `kivo monitor` listens on the third. Every wait is on output
// or on the window's contents, with a limit that only catches a hang.
#include "form1.h"
#include "qtserialfacility.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <signal.h>

#include <memory>

using namespace kivo::demo;

namespace {

constexpr int Limit = 30000; // ms; an upper bound, never a timing requirement

// A `kivo` child process, ended by its PID when the test leaves.
class Child {
  public:
    explicit Child(const QStringList& args) {
        process_.setProgram(QStringLiteral(KIVO_TOOL));
        process_.setArguments(args);
        process_.start();
    }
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

} // namespace

class TestDemoWithNode : public QObject {
    Q_OBJECT
  private slots:
    void sendThenReadShowsTheNodesValue();
    void oneDeviceOneProgram();
};

void TestDemoWithNode::sendThenReadShowsTheNodesValue() {
    Child line({"line", "--ends", "3"});
    QVERIFY(line.Started());
    QTRY_VERIFY_WITH_TIMEOUT(line.Out().count(u'\n') >= 3, Limit);
    const QStringList ends = line.Out().split(u'\n', Qt::SkipEmptyParts);
    Child node({"node", ends[0], "--address", "4"});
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
        Child node({"node", end, "--address", "4"});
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
        QCOMPARE(node.Stop(), 0);
    }

    messages.clear();
    auto w = window();
    w->Form_Load();
    QCOMPARE(messages, QStringList());
    QCOMPARE(w->LblStatus->text(), QStringLiteral(" Comport 1 was succesfully initialized"));
    Child node({"node", end, "--address", "4"});
    QVERIFY(node.Started());
    QVERIFY(node.Finished());
    QCOMPARE(node.Stop(), 1);
    // The lock does not say who holds it; the message names both kinds of holder.
    QVERIFY2(node.Err().contains(end + " is busy (a kivo tool or the demo window has it open)"),
             qPrintable(node.Err()));
    w->close();
    QCOMPARE(line.Stop(), 0);
}

QTEST_MAIN(TestDemoWithNode)
#include "e2e_demo.moc"
