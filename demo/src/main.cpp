// kivo_demo_com1 / kivo_demo_com2: the demo program. KIVO_DEMO_PORT selects the serial port.
//   kivo_demo_com1 [--device PATH]
//   kivo_demo_com1 --help | --version      (no display needed)
// --device replaces the port's device, e.g. a USB adapter or one end of a virtual line.
//
// Exit status: 0 when the window was closed, 1 after the "Unexpected error" box, 2 for a bad
// command line, 3 when the display cannot be opened (one line on stderr says why).
#include "form1.h"
#include "kivolibrary.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifndef KIVO_DEMO_PORT
#error "KIVO_DEMO_PORT must name the serial port number"
#endif
#ifndef KIVO_DEMO_VERSION
#error "KIVO_DEMO_VERSION must give the program's version"
#endif

namespace {

constexpr int ExitBadCommandLine = 2;
constexpr int ExitNoDisplay = 3;

QString ProgramName() {
    return QStringLiteral("kivo_demo_com%1").arg(KIVO_DEMO_PORT);
}

// The program's version and the version of the library it loads, as DLLVersion reports it.
QString VersionText() {
    QString library;
    try {
        kivo::demo::KivoLibrary kivo;
        const uint16_t v = kivo.DLLVersion();
        library = QStringLiteral("%1.%2 (%3)").arg(v & 0xFF).arg(v >> 8).arg(kivo.loadedFile());
    } catch (const kivo::demo::DemoError& error) {
        library = QStringLiteral("not loaded: ") + error.description;
    }
    return QStringLiteral(KIVO_DEMO_VERSION "\nkivo library ") + library;
}

// Defines the options and parses the command line; false, after one line on stderr saying what
// is wrong, when it is bad.
bool ParseCommandLine(QCommandLineParser& parser, QCommandLineOption& device) {
    parser.setApplicationDescription(
        QStringLiteral("%1: the K.I.V.O demo window on serial port %2, at 9600 8N1.\n"
                       "Exit status: 0 window closed, 1 unexpected error, 2 bad command line, "
                       "3 the display cannot be opened.")
            .arg(kivo::demo::Form1::Title())
            .arg(KIVO_DEMO_PORT));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(device);
    if (parser.parse(QCoreApplication::arguments())) return true;
    std::fprintf(stderr, "%s: %s\n", qPrintable(ProgramName()), qPrintable(parser.errorText()));
    return false;
}

// True when the command line asks only for text (help or version), which needs no display.
bool AsksForTextOnly(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--") == 0) return false;
        for (const char* text : {"-h", "--help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(a, text) == 0) return true;
    }
    return false;
}

// While the application object starts, the platform plugin's messages are held back. When it
// cannot open the display, Qt ends the process with a fatal message of several lines; instead the
// program says in one line which display failed and why, and exits with ExitNoDisplay. On success
// the held messages go on to the usual handler.
struct StartupMessages {
    static inline QString reason;
    static inline QList<std::pair<QtMsgType, QString>> held;

    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg) {
            const QByteArray display = qgetenv("DISPLAY");
            const QString why = (reason.isEmpty() ? text.section(u'\n', 0, 0) : reason).trimmed();
            std::fprintf(stderr, "%s: cannot open the display%s: %s\n", qPrintable(ProgramName()),
                         display.isEmpty() ? "" : qPrintable(QStringLiteral(" ") + display),
                         qPrintable(why));
            std::fflush(stderr);
            std::_Exit(ExitNoDisplay);
        }
        const char* category = context.category ? context.category : "";
        if (reason.isEmpty() && std::strncmp(category, "qt.qpa", 6) == 0) reason = text;
        held.append({type, text});
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(ProgramName());
    QCoreApplication::setApplicationVersion(QStringLiteral(KIVO_DEMO_VERSION));
    QCommandLineOption device(
        QStringLiteral("device"),
        QStringLiteral("Serial device to open instead of port %1.").arg(KIVO_DEMO_PORT),
        QStringLiteral("PATH"));

    if (AsksForTextOnly(argc, argv)) {
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        if (!ParseCommandLine(parser, device)) return ExitBadCommandLine;
        if (parser.isSet(QStringLiteral("version"))) {
            std::printf("%s %s\n", qPrintable(ProgramName()), qPrintable(VersionText()));
            return 0;
        }
        parser.showHelp(0);
    }

    const QtMessageHandler usual = qInstallMessageHandler(&StartupMessages::Handle);
    QApplication app(argc, argv);
    qInstallMessageHandler(usual);
    for (const auto& [type, text] : std::as_const(StartupMessages::held))
        qt_message_output(type, QMessageLogContext(), text);

    QCommandLineParser parser;
    if (!ParseCommandLine(parser, device)) return ExitBadCommandLine;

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
