// kivo_demo_com1 / kivo_demo_com2: the demo program. KIVO_DEMO_PORT selects the serial port.
//   kivo_demo_com1 [--device PATH]
// --device replaces the port's device, e.g. a USB adapter or one end of a virtual line.
#include "form1.h"

#include <QApplication>
#include <QCommandLineParser>

#ifndef KIVO_DEMO_PORT
#error "KIVO_DEMO_PORT must name the serial port number"
#endif

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kivo_demo_com%1").arg(KIVO_DEMO_PORT));

    QCommandLineParser parser;
    parser.setApplicationDescription(kivo::demo::Form1::Title());
    parser.addHelpOption();
    const QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Serial device to open instead of port %1.").arg(KIVO_DEMO_PORT),
        QStringLiteral("PATH"));
    parser.addOption(device);
    parser.process(app);

    kivo::demo::Form1Options options;
    options.port = KIVO_DEMO_PORT;
    options.device = parser.value(device);
    options.onEnd = [](int code) { QCoreApplication::exit(code); };
    kivo::demo::Form1 form(std::move(options));
    form.Form_Load();
    if (form.hasEnded()) return form.exitCode();
    form.show();
    return QApplication::exec();
}
