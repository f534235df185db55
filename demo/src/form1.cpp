#include "form1.h"

#include "conversions.h"
#include "qtserialfacility.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kivo::demo {

namespace {

constexpr double TwipsPerInch = 1440.0;
constexpr int TimerIntervalMs = 100;
// How often a device that went away is looked for: a look at the file system, no open, so that
// waiting for a device costs nothing noticeable however long it stays away.
constexpr int PortWatchMs = 1000;
// The lowest the status line may reach, in twips: a little above the monitor log.
constexpr int StatusBottom = 3720;

const QString SansFamily = QStringLiteral("DejaVu Sans");
const QString FixedFamily = QStringLiteral("DejaVu Sans Mono");

QFont SansFont(double points, bool bold = false) {
    QFont font(SansFamily);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// The fixed-width face stands wherever the window uses a fixed-pitch system font.
QFont FixedFont(double points) {
    QFont font(FixedFamily);
    // The hint lets Qt pick another monospaced face when the named family is not installed; the
    // column alignment in showEvent relies on equal character widths.
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(points);
    return font;
}

const QColor LightGrey(192, 192, 192);

// The substitute face is wider than the one the layout was drawn for: a caption that would be cut
// off is set a little smaller until it fits its label.
void FitFont(QLabel* label) {
    // Measures the label's present text against its present width, so geometry and font must be
    // set first, and a later text change is not refitted. From 8.25 points it takes at most nine
    // quarter-point steps down to 6, where it stops even if the caption is still too wide.
    QFont font = label->font();
    while (font.pointSizeF() > 6 &&
           QFontMetrics(font).horizontalAdvance(label->text()) > label->width()) {
        font.setPointSizeF(font.pointSizeF() - 0.25);
    }
    label->setFont(font);
}

void SetBackground(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    // Text boxes fill their background from Base, plain widgets from Window; setting both lets one
    // helper serve either kind.
    p.setColor(QPalette::Base, colour);
    p.setColor(QPalette::Window, colour);
    w->setPalette(p);
}

// A boolean result of the library is true when its low 16 bits are not zero.
bool IsTrue(int32_t result) {
    // Bits above the low 16 are ignored: -1 counts as true, 0x10000 as false.
    return (result & 0xFFFF) != 0;
}

} // namespace

// --- Form1

QString Form1::Title() {
    return QStringLiteral("K.I.V.O DLL Demo 1");
}

QString Form1::MonitorHeader() {
    // ColumnHeaderLabel splits this text at blanks and takes the first six words as column names
    // and the rest as the data caption. A blank inside a name would shift the names after it; the
    // runs of blanks matter only while the caption is drawn as a plain label.
    return QStringLiteral("  Time                  SAD              DAD        EDM   ACK    CMD "
                          "     Packet Data Bytes (DB1-DBn)");
}

QString Form1::ToBoxText(const QString& text) {
    QString out = text;
    return out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

void Form1::AppendToLog(QPlainTextEdit* box, const QString& text) {
    // A cursor of its own leaves the box's selection and scrolling to the caller and inserts the
    // new text without rewriting the log. A log line ends in a line break, so the next one starts
    // on the empty last line.
    QTextCursor cursor(box->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ToBoxText(text));
}

Form1::Form1(Form1Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), library_(options_.libraryPath) {
    setObjectName(QStringLiteral("Form1"));
    Serial = options_.serial ? options_.serial : new QtSerialFacility;
    Serial->setParent(this);
    Serial->setObjectName(QStringLiteral("Serial"));
    framing_ = new TransmitFraming(Serial, this);
    BuildControls();

    connect(CmdSend, &QPushButton::clicked, this, &Form1::CmdSend_Click);
    connect(More, &QPushButton::clicked, this, &Form1::More_Click);
    connect(Readout, &QPushButton::clicked, this, &Form1::Readout_Click);
    connect(Serial, &SerialFacility::OnComm, this, &Form1::Serial_OnComm);
    connect(Serial, &SerialFacility::PortLost, this, &Form1::Serial_PortLost);
    connect(framing_, &TransmitFraming::StatusChanged, this, &Form1::Framing_StatusChanged);
    connect(TxTimer, &QTimer::timeout, this, &Form1::TxTimer_Timer);
    connect(RxTimer, &QTimer::timeout, this, &Form1::RxTimer_Timer);
    connect(SPYTimer, &QTimer::timeout, this, &Form1::SPYTimer_Timer);
    connect(PortTimer, &QTimer::timeout, this, &Form1::PortTimer_Timer);
    RxTimer->start();
    SPYTimer->start();
    TxTimer->start();
}

Form1::~Form1() {
    // Set first, so that a handler reached during the teardown returns at once from Guarded.
    ended_ = true;
    framing_->Stop();
    // An exception leaving a destructor would terminate the program, so a failure to close the
    // port is dropped here. Unlike EndProgram, this path does not call onEnd.
    try {
        Serial->setPortOpen(false);
    } catch (const DemoError&) {
    }
}

int Form1::Px(int twips) const {
    // At 96 dpi a pixel is 15 twips, so a width of 1455 becomes 97 pixels and the window's 11010
    // by 7500 becomes 734 by 500.
    return static_cast<int>(std::lround(twips * logicalDpiX() / TwipsPerInch));
}

void Form1::BuildControls() {
    setWindowTitle(QStringLiteral("K.I.V.O Demo 2"));
    QPalette p = palette();
    p.setColor(QPalette::Window, LightGrey);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    setAutoFillBackground(true);
    setFont(SansFont(12, true));
    setFixedSize(Px(11010), Px(7500));
    move(Px(1815), Px(2520));

    auto place = [this](QWidget* w, const char* name, int left, int top, int width, int height,
                        const QFont& font) {
        w->setObjectName(QLatin1String(name));
        w->setGeometry(Px(left), Px(top), Px(width), Px(height));
        w->setFont(font);
    };
    auto label = [&](const char* name, int l, int t, int w, int h, const QString& text,
                     bool centred = false) {
        auto* lbl = new QLabel(text, this);
        place(lbl, name, l, t, w, h, SansFont(8.25));
        FitFont(lbl);
        if (centred) lbl->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        return lbl;
    };
    auto lineEdit = [&](const char* name, int l, int t, int w, int h, const QString& text,
                        const QFont& font) {
        auto* box = new QLineEdit(text, this);
        place(box, name, l, t, w, h, font);
        box->setAlignment(Qt::AlignCenter);
        return box;
    };
    auto button = [&](const char* name, int l, int t, int w, int h, const QString& text) {
        auto* b = new QPushButton(text, this);
        place(b, name, l, t, w, h, SansFont(9.75, true));
        b->setAutoDefault(false);
        return b;
    };
    auto textBox = [&](const char* name, int l, int t, int w, int h) {
        auto* box = new QPlainTextEdit(this);
        place(box, name, l, t, w, h, FixedFont(9));
        box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        return box;
    };
    auto timer = [this](const char* name) {
        auto* t = new QTimer(this);
        t->setObjectName(QLatin1String(name));
        t->setInterval(TimerIntervalMs);
        return t;
    };

    Label1 = label("Label1", 240, 360, 1455, 255, QStringLiteral("Destination Address"));
    TxtDAD = lineEdit("TxtDAD", 240, 600, 1455, 375, QStringLiteral("4"), FixedFont(9));
    Label2 = label("Label2", 240, 1080, 1455, 255, QStringLiteral("Source Address"));
    TxtSAD = lineEdit("TxtSAD", 240, 1320, 1455, 375, QStringLiteral("1"), FixedFont(9));
    Label3 = label("Label3", 240, 1800, 1455, 255, QStringLiteral("Data Byte Value"));
    TxtData = lineEdit("TxtData", 240, 2040, 1455, 375, QStringLiteral("0"), FixedFont(9));
    CmdSend = button("CmdSend", 240, 2520, 735, 735, QStringLiteral("Send"));
    More = button("More", 1080, 2520, 615, 735, QStringLiteral("+1"));
    Label5 = label("Label5", 2640, 360, 3615, 255,
                   QStringLiteral("Received and decoded K.I.V.O packet"));
    TxtReceive = textBox("TxtReceive", 2640, 600, 4215, 1935);
    Label8 = label("Label8", 2640, 2640, 855, 255, QStringLiteral("Command"), true);
    Command =
        lineEdit("Command", 2640, 2880, 735, 315, QStringLiteral("128"), SansFont(9.75, true));
    Readout = button("Readout", 3600, 2880, 735, 375, QStringLiteral("Read"));
    Label9 = label("Label9", 4680, 2640, 735, 255, QStringLiteral("Value"), true);
    Value = lineEdit("Value", 4680, 2880, 735, 315, QStringLiteral("---"), SansFont(9.75, true));
    Label6 = label("Label6", 7200, 360, 735, 255, QStringLiteral("Statistics"));
    TxtStat = textBox("TxtStat", 7200, 600, 3495, 1935);
    SetBackground(TxtStat, LightGrey);
    Label4 = label("Label4", 7200, 2760, 495, 255, QStringLiteral("Status:"));
    LblStatus = new StatusLabel(this);
    place(LblStatus, "LblStatus", 8040, 2760, 2655, 255, SansFont(8.25));
    // A long status grows the line downward into the free space above the monitor log.
    LblStatus->setRoom(LblStatus->height(), Px(StatusBottom - 2760));
    Label7 = new ColumnHeaderLabel(MonitorHeader(), this);
    place(Label7, "Label7", 360, 3600, 7095, 255, SansFont(8.25));
    TxtSpy = textBox("TxtSpy", 360, 3780, 10335, 3555);
    TxtSpy->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    SetBackground(TxtSpy, LightGrey);
    // The log only grows; an undo history of every appended line would grow with it.
    TxtSpy->document()->setUndoRedoEnabled(false);
    RxTimer = timer("RxTimer");
    SPYTimer = timer("SPYTimer");
    TxTimer = timer("TxTimer");
    PortTimer = timer("PortTimer");
    PortTimer->setInterval(PortWatchMs);
    PortTimer->setTimerType(Qt::PreciseTimer); // never sooner than a second

    for (QWidget* w : std::initializer_list<QWidget*>{Label1, Label2, Label3, Label4, Label5,
                                                      Label6, Label7, Label8, Label9, LblStatus})
        w->setFocusPolicy(Qt::NoFocus);
    const QWidget* order[] = {TxtDAD, TxtSAD, TxtData, TxtReceive, CmdSend, TxtStat,
                              TxtSpy, More,   Readout, Command,    Value};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The header follows the log's font and text margin, known once the widgets are polished.
    const int charWidth = QFontMetrics(TxtSpy->font()).horizontalAdvance(u'0');
    // Adds up the way from the header's left edge to the first character of the log: the offset
    // between the two widgets, then the log's frame, then its text margin. The first term is 0 as
    // long as both start at 360 twips.
    const int firstColumn = TxtSpy->x() - Label7->x() + TxtSpy->frameWidth() +
                            static_cast<int>(TxtSpy->document()->documentMargin());
    Label7->alignTo(charWidth, firstColumn);
}

template <typename Body> void Form1::Guarded(Body&& body) {
    // A message box runs its own event loop, so timers keep firing while an error is on display.
    // Without the failing_ test a tick could raise the same error again and stack up boxes.
    // Exceptions other than DemoError pass through.
    if (ended_ || failing_) return;
    try {
        body();
    } catch (const DemoError& error) {
        UnexpectedError(error);
    }
}

// " Comport 1": how the status line names the port.
QString Form1::PortName() const {
    return QStringLiteral(" Comport ") + QString::number(Serial->commPort());
}

// A status that needs saying: it also ends a standing notice of refused presses.
void Form1::ShowStatus(const QString& text) {
    refusedPresses_ = 0;
    LblStatus->setStatus(text);
}

// A routine status (a packet sent or received) gives way to a standing notice of refused presses.
void Form1::ShowRoutineStatus(const QString& text) {
    if (refusedPresses_ == 0) LblStatus->setStatus(text);
}

void Form1::Framing_StatusChanged(const QString& text) {
    if (text == TransmitFraming::SentStatus())
        ShowRoutineStatus(text);
    else
        ShowStatus(text);
}

void Form1::ShowMessage(QMessageBox::Icon icon, const QString& text) {
    if (options_.message) {
        options_.message(icon, Title(), text);
        return;
    }
    // exec returns when the user closes the box, and handlers run meanwhile, so callers should not
    // count on unchanged state after this call. With options_.message set, no box is opened.
    QMessageBox box(icon, Title(), text, QMessageBox::Ok, this);
    box.exec();
}

// A line beside the window that says what a message box or the status line leaves out: on stderr,
// prefixed with the program's name.
void Form1::Diagnostic(const QString& line) {
    if (options_.diagnostic) {
        options_.diagnostic(line);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                 qPrintable(line));
}

void Form1::UnexpectedError(const DemoError& error) {
    // Must precede ShowMessage, as it is what holds back the Guarded handlers while the box is
    // open. It is not cleared afterwards because EndProgram follows.
    failing_ = true;
    ShowMessage(QMessageBox::Critical, QStringLiteral("Unexpected error #") +
                                           SignedDecimal(error.code) +
                                           QStringLiteral(" occured: ") + error.description);
    EndProgram(1);
}

void Form1::EndProgram(int exitCode) {
    if (ended_) return;
    ended_ = true;
    exitCode_ = exitCode;
    RxTimer->stop();
    SPYTimer->stop();
    TxTimer->stop();
    PortTimer->stop();
    try {
        Serial->setPortOpen(false);
    } catch (const DemoError&) {
    }
    framing_->Stop();
    hide();
    if (options_.onEnd) options_.onEnd(exitCode);
}

// --- start-up and shut-down

void Form1::Form_Load() {
    // Centre on the screen, in twips: each difference rounded half-even, then halved toward zero.
    if (const QScreen* screen =
            this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        const double twipsPerPixel = TwipsPerInch / logicalDpiX();
        const QSize screenSize = screen->geometry().size();
        const double dx = RoundHalfEven((screenSize.width() - width()) * twipsPerPixel);
        const double dy = RoundHalfEven((screenSize.height() - height()) * twipsPerPixel);
        const auto left = static_cast<int64_t>(dx) / 2;
        const auto top = static_cast<int64_t>(dy) / 2;
        move(screen->geometry().topLeft() +
             QPoint(static_cast<int>(std::lround(left / twipsPerPixel)),
                    static_cast<int>(std::lround(top / twipsPerPixel))));
    }
    try {
        const uint16_t version = library_.DLLVersion();
        VersionMajor = static_cast<uint8_t>(version & 0xFF);
        VersionMinor = static_cast<uint8_t>(version >> 8);
        setWindowTitle(windowTitle() + VersionSuffix(VersionMajor, VersionMinor));
        PreambleCount = 1;
        Serial->setCommPort(options_.port);
        if (!options_.device.isEmpty()) Serial->setDevice(options_.device);
        Serial->setSettings(QStringLiteral("9600,N,8,1"));
        Serial->setHandshaking(Handshaking::None);
        Serial->setInputLen(1);
        Serial->setRThreshold(1);
        Serial->setDTREnable(false);
        Serial->setRTSEnable(false);
        Serial->setPortOpen(true);
        LblStatus->setStatus(PortName() + QStringLiteral(" was succesfully initialized"));
    } catch (const DemoError& error) {
        if (error.code == ErrorCode::DeviceUnavailable) {
            // The box keeps its fixed text; the device and the reason go beside it, and for a
            // device another program holds also onto the status line, where the window shows it.
            Diagnostic(QStringLiteral("no contact with COM-Port %1: %2")
                           .arg(Serial->commPort())
                           .arg(error.description));
            if (error.busy)
                ShowStatus(PortName() + QStringLiteral(" not opened: ") + error.description);
            ShowMessage(QMessageBox::Warning, QStringLiteral("No contact with COM-Port ") +
                                                  SignedDecimal(Serial->commPort()));
            return;
        }
        UnexpectedError(error);
    }
}

void Form1::Form_Unload(int& Cancel) {
    (void)Cancel; // closing always ends the program
    // After an earlier EndProgram this returns without effect, so closing the window does not
    // change the exit code.
    EndProgram(exitCode_);
}

void Form1::closeEvent(QCloseEvent* event) {
    int cancel = 0;
    Form_Unload(cancel);
    event->accept();
}

// --- node commands

void Form1::ConversionFailed(const QString& box, const QString& text, const QString& error) {
    ShowMessage(QMessageBox::Warning, box + QStringLiteral(" box: ") + QuotedInput(text) +
                                          QStringLiteral(" ") + error +
                                          QStringLiteral(". Nothing was sent."));
}

// The steps common to the three buttons, in their order; the first failing conversion stops them
// and what came before it keeps its effect.
void Form1::SendCommand(QLineEdit* dataBox, const QString& dataBoxName, bool increment,
                        uint8_t cmd) {
    const auto source = WholeTextInteger(TxtSAD->text());
    if (!source)
        return ConversionFailed(QStringLiteral("Source Address"), TxtSAD->text(), source.error);
    SourceAddress = *source.value;
    library_.SetMyAddress(SourceAddress);
    if (increment) {
        const auto current = WholeTextReal(TxtData->text());
        if (!current) return ConversionFailed(dataBoxName, TxtData->text(), current.error);
        TxtData->setText(FormatReal15(*current.value + 1));
    }
    const auto data = LeadingNumberByte(dataBox->text());
    if (!data) return ConversionFailed(dataBoxName, dataBox->text(), data.error);
    TransmitRecord.DataBytes[0] = *data.value;
    const auto destination = LeadingNumberInt32(TxtDAD->text());
    if (!destination)
        return ConversionFailed(QStringLiteral("Destination Address"), TxtDAD->text(),
                                destination.error);
    TransmitRecord.DestinationAddress = *destination.value;
    TransmitRecord.NumOfDataBytes = 1;
    TransmitRecord.EDM = 4;
    TransmitRecord.ACK = 1;
    TransmitRecord.CMD = cmd;
    if (IsTrue(library_.SendData(&TransmitRecord))) {
        ++unsentRequests_;
        refusedPresses_ = 0; // the queue had room again
        return;
    }
    // The TX queue is full: the press is not queued, and the status line says so rather than
    // losing the request without a word. The notice stands, with the count of refused presses,
    // until a press is queued again or the link has taken every queued one.
    ++refusedPresses_;
    LblStatus->setStatus(
        QStringLiteral("TX queue full, packet not sent (%1 %2 refused)")
            .arg(refusedPresses_)
            .arg(refusedPresses_ == 1 ? QStringLiteral("press") : QStringLiteral("presses")));
}

void Form1::CmdSend_Click() {
    Guarded([&] { SendCommand(TxtData, QStringLiteral("Data Byte Value"), false, 0); });
}

void Form1::More_Click() {
    Guarded([&] { SendCommand(TxtData, QStringLiteral("Data Byte Value"), true, 0); });
}

void Form1::Readout_Click() {
    // Differs from the other two buttons in its box and in the command bit of 1. No answer is
    // awaited here; RxTimer_Timer puts the first data byte of whatever packet arrives into Value.
    Guarded([&] { SendCommand(Command, QStringLiteral("Command"), false, 1); });
}

// --- serial link

void Form1::Serial_OnComm() {
    Guarded([&] {
        if (Serial->commEvent() != CommEvent::Receive || Serial->inBufferCount() == 0) return;
        const QByteArray byte = Serial->input();
        // The read may still come back empty, and byte[0] must not be touched then.
        if (!byte.isEmpty()) library_.RXByteIn(static_cast<uint8_t>(byte[0]));
    });
}

// The device vanished under the open port. Line events stay unreported, but losing the port
// changes what the buttons can do, so the status line says so at once; from here PortTimer looks
// for the device once a second.
void Form1::Serial_PortLost(const QString& reason) {
    if (ended_) return;
    deviceAway_ = true;
    reopenFailure_.clear();
    ShowStatus(PortName() + QStringLiteral(" lost: the device has gone (") + reason +
               QStringLiteral("); waiting for it to return"));
    Diagnostic(QStringLiteral("COM-Port %1 lost: %2: %3; waiting for it to return")
                   .arg(Serial->commPort())
                   .arg(Serial->device(), reason));
    PortTimer->start();
}

// Once a second while the device is away: when its path names a device again, the port is
// reopened with the settings it had (the facility keeps them). A device that is back but cannot
// be opened yet (another program took it) is tried again at the next tick; its reason is shown
// once.
void Form1::PortTimer_Timer() {
    Guarded([&] {
        if (!deviceAway_ || Serial->portOpen()) {
            PortTimer->stop();
            return;
        }
        if (!Serial->deviceExists()) return;
        try {
            Serial->setPortOpen(true);
        } catch (const DemoError& error) {
            if (error.description == reopenFailure_) return;
            reopenFailure_ = error.description;
            ShowStatus(PortName() + QStringLiteral(" is back but not opened: ") +
                       error.description + QStringLiteral("; trying again"));
            Diagnostic(QStringLiteral("COM-Port %1 is back but not opened: %2; trying again")
                           .arg(Serial->commPort())
                           .arg(error.description));
            return;
        }
        deviceAway_ = false;
        PortTimer->stop();
        ShowStatus(PortName() + QStringLiteral(" reopened: the device is back"));
        Diagnostic(QStringLiteral("COM-Port %1 reopened: %2")
                       .arg(Serial->commPort())
                       .arg(Serial->device()));
    });
}

void Form1::TxTimer_Timer() {
    Guarded([&] {
        // A packet is taken from the library only when it can go out; while the device is away
        // it waits in the queue for the port to be reopened.
        if (!Serial->portOpen()) {
            if (unsentRequests_ > 0)
                ShowStatus(PortName() + (deviceAway_
                                             ? QStringLiteral(" not open, packet held until the "
                                                              "device returns")
                                             : QStringLiteral(" not open, packet not sent")));
            return;
        }
        while (Serial->portOpen() && IsTrue(library_.GetTXPacket(&TransmitPacket))) {
            // The last queued press taken: a notice of refused presses has served its turn.
            if (unsentRequests_ > 0 && --unsentRequests_ == 0) refusedPresses_ = 0;
            TxTimer->stop();
            TransmittData();
            if (ended_) return;
            // A port that refused the packet gets a tick's rest before the next one is taken.
            if (transmitFailed_) break;
        }
        TxTimer->start();
    });
}

// The packet in hand has left the library's queue, so the library counts it as transmitted
// whatever happens here; the status line never says "sent" for bytes that did not leave.
void Form1::TransmittData() {
    const auto outcome = framing_->Transmit(TransmitPacket, PreambleCount);
    transmitFailed_ = outcome == TransmitFraming::Outcome::PortClosed ||
                      outcome == TransmitFraming::Outcome::WriteFailed;
    if (outcome == TransmitFraming::Outcome::PortClosed)
        ShowStatus(
            PortName() + QStringLiteral(" lost, packet not sent") +
            (deviceAway_ ? QStringLiteral("; waiting for the device to return") : QString()));
    else if (outcome == TransmitFraming::Outcome::WriteFailed)
        ShowStatus(PortName() + QStringLiteral(" write failed, packet not sent (") +
                   Serial->outputError() + QStringLiteral(")"));
}

void Form1::Pause(double Millisec) {
    framing_->Pause(Millisec);
}

// --- displays

void Form1::RxTimer_Timer() {
    Guarded([&] {
        while (IsTrue(library_.GetRXData(&ReceiveRecord))) {
            TxtReceive->setPlainText(ToBoxText(ReceivedPanelText(ReceiveRecord)));
            Value->setText(QString::number(ReceiveRecord.DataBytes[0]));
            ShowRoutineStatus(QStringLiteral("K.I.V.O packet received"));
        }
    });
}

void Form1::SPYTimer_Timer() {
    Guarded([&] {
        while (IsTrue(library_.GetSPYData(&MonitorRecord)))
            AppendToLog(TxtSpy, MonitorLine(MonitorRecord));
        // The caret at the end scrolls the log to its last line.
        TxtSpy->moveCursor(QTextCursor::End);
        // The scroll runs on each tick, new lines or not, so a log scrolled up by hand is back at
        // its end within about 100 ms.
        TxtSpy->ensureCursorVisible();
        library_.GetStatistics(&Statistics);
        TxtStat->setPlainText(ToBoxText(StatisticsText(Statistics)));
    });
}

} // namespace kivo::demo
