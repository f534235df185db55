// kivo_demo_bench: runs offscreen unless QT_QPA_PLATFORM says otherwise.
//   BM_PauseCpu              process CPU time during one 1000 ms pause, as a share of wall time
//   BM_AppendMonitorLine/N   one monitor line appended to a log of N lines, then scrolled to its
//   end BM_RebuildLog/N          for contrast: the same line added by rewriting the whole text
#include "conversions.h"
#include "form1.h"
#include "scriptedserial.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <sys/resource.h>

using namespace kivo::demo;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::unique_ptr<Form1> MakeForm() {
    Form1Options options;
    options.libraryPath = QStringLiteral(KIVO_DEMO_BENCH_LIBRARY);
    options.serial = new ScriptedSerial;
    options.message = [](QMessageBox::Icon, const QString&, const QString&) {};
    auto form = std::make_unique<Form1>(std::move(options));
    form->Form_Load();
    form->show();
    return form;
}

QString SampleLine() {
    RXDataRecord r{};
    r.SourceAddress = 1;
    r.DestinationAddress = 4;
    r.NumOfDataBytes = 1;
    r.EDM = 4;
    r.ACK = 1;
    r.Time = 45000.5;
    return MonitorLine(r);
}

// The window with its three display and transmit timers running, as during a transmission.
void BM_PauseCpu(benchmark::State& state) {
    auto form = MakeForm();
    double cpu = 0;
    double wall = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        form->Pause(1000);
        cpu += CpuSeconds() - cpuStart;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    }
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
    state.counters["wall_ms"] = 1000.0 * wall / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PauseCpu)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void FillLog(QPlainTextEdit* box, int64_t lines, const QString& line) {
    QString text;
    text.reserve(static_cast<qsizetype>(lines) * line.size());
    for (int64_t i = 0; i < lines; ++i)
        text += line;
    box->setPlainText(Form1::ToBoxText(text));
}

void BM_AppendMonitorLine(benchmark::State& state) {
    auto form = MakeForm();
    for (QTimer* t : {form->RxTimer, form->SPYTimer, form->TxTimer})
        t->stop();
    const QString line = SampleLine();
    FillLog(form->TxtSpy, state.range(0), line);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        Form1::AppendToLog(form->TxtSpy, line);
        form->TxtSpy->moveCursor(QTextCursor::End);
        form->TxtSpy->ensureCursorVisible();
        QCoreApplication::processEvents(); // layout and paint, as after a tick
    }
    state.counters["lines"] = static_cast<double>(form->TxtSpy->document()->blockCount());
}
BENCHMARK(BM_AppendMonitorLine)
    ->RangeMultiplier(10)
    ->Range(1, 100000)
    ->Unit(benchmark::kMicrosecond);

// The append and the scroll alone, without the repaint that follows them.
void BM_AppendMonitorLineNoPaint(benchmark::State& state) {
    auto form = MakeForm();
    for (QTimer* t : {form->RxTimer, form->SPYTimer, form->TxTimer})
        t->stop();
    const QString line = SampleLine();
    FillLog(form->TxtSpy, state.range(0), line);
    QCoreApplication::processEvents();
    for (auto _ : state) {
        Form1::AppendToLog(form->TxtSpy, line);
        form->TxtSpy->moveCursor(QTextCursor::End);
        form->TxtSpy->ensureCursorVisible();
    }
}
BENCHMARK(BM_AppendMonitorLineNoPaint)
    ->RangeMultiplier(10)
    ->Range(1, 100000)
    ->Unit(benchmark::kMicrosecond);

void BM_RebuildLog(benchmark::State& state) {
    auto form = MakeForm();
    for (QTimer* t : {form->RxTimer, form->SPYTimer, form->TxTimer})
        t->stop();
    const QString line = Form1::ToBoxText(SampleLine());
    FillLog(form->TxtSpy, state.range(0), SampleLine());
    for (auto _ : state) {
        form->TxtSpy->setPlainText(form->TxtSpy->toPlainText() + line);
        form->TxtSpy->moveCursor(QTextCursor::End);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_RebuildLog)->RangeMultiplier(10)->Range(1, 10000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
