#include "qtserialfacility.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMetaObject>
#include <QSerialPortInfo>

#include <algorithm>
#include <cstdio>

#ifndef _WIN32
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kivo::demo {

namespace {

#ifndef _WIN32
// Why another program's hold on the device keeps us out, or empty when nothing does. A program
// that asked for exclusive use (TIOCEXCL, as QSerialPort and many terminal programs do) owns the
// device also when the flag does not stop an open, as for root. The probe opens without waiting
// for carrier and without becoming the controlling terminal.
QString ExclusiveHold(const QString& device) {
    const int fd =
        ::open(QFile::encodeName(device).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? QStringLiteral("another program has it open for exclusive use")
                              : QString();
    QString hold;
#ifdef TIOCGEXCL
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        hold = QStringLiteral("another program has it open for exclusive use");
#endif
    ::close(fd);
    return hold;
}
#endif

DemoError Busy(const QString& device, const QString& why) {
    return DemoError{ErrorCode::DeviceUnavailable,
                     QStringLiteral("%1 is busy (%2)").arg(device, why), true};
}

} // namespace

QtSerialFacility::QtSerialFacility(QObject* parent) : SerialFacility(parent) {
    connect(&serial_, &QSerialPort::readyRead, this, &QtSerialFacility::ScheduleReceive);
    connect(&serial_, &QSerialPort::errorOccurred, this, &QtSerialFacility::OnError);
    setCommPort(1);
}

QtSerialFacility::~QtSerialFacility() {
    if (serial_.isOpen()) serial_.close();
}

QString QtSerialFacility::DefaultDevice(int port) {
#ifdef _WIN32
    return QStringLiteral("COM%1").arg(port);
#else
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

void QtSerialFacility::setCommPort(int port) {
    port_ = port;
    device_ = DefaultDevice(port);
}

void QtSerialFacility::setSettings(const QString& settings) {
    const auto parsed = ParsePortSettings(settings);
    if (!parsed)
        throw DemoError{ErrorCode::InvalidPropertyValue,
                        QStringLiteral("Invalid property value: settings \"%1\"").arg(settings)};
    settings_ = *parsed;
    ApplySettings();
}

void QtSerialFacility::setHandshaking(int mode) {
    if (mode < Handshaking::None || mode > 3)
        throw DemoError{ErrorCode::InvalidPropertyValue,
                        QStringLiteral("Invalid property value: handshaking %1").arg(mode)};
    handshaking_ = mode;
    ApplySettings();
}

// QSerialPort keeps settings made before open and applies them when the port opens.
void QtSerialFacility::ApplySettings() {
    serial_.setBaudRate(settings_.baud);
    serial_.setDataBits(static_cast<QSerialPort::DataBits>(settings_.dataBits));
    switch (settings_.parity) {
    case 'E': serial_.setParity(QSerialPort::EvenParity); break;
    case 'O': serial_.setParity(QSerialPort::OddParity); break;
    case 'M': serial_.setParity(QSerialPort::MarkParity); break;
    case 'S': serial_.setParity(QSerialPort::SpaceParity); break;
    default: serial_.setParity(QSerialPort::NoParity); break;
    }
    serial_.setStopBits(settings_.stopBits == 2     ? QSerialPort::TwoStop
                        : settings_.stopBits == 1.5 ? QSerialPort::OneAndHalfStop
                                                    : QSerialPort::OneStop);
    // XON/XOFF with RTS/CTS has no QSerialPort form; software flow control stands for both.
    serial_.setFlowControl(handshaking_ == Handshaking::None     ? QSerialPort::NoFlowControl
                           : handshaking_ == Handshaking::RtsCts ? QSerialPort::HardwareControl
                                                                 : QSerialPort::SoftwareControl);
}

// A modem-line call that the device does not support is not a port failure: warn once and go on.
void QtSerialFacility::ApplyModemLine(bool ok) {
    if (ok || serial_.error() != QSerialPort::UnsupportedOperationError) return;
    serial_.clearError();
    if (!warnedNoModemLines_) {
        warnedNoModemLines_ = true;
        std::fprintf(stderr,
                     "%s: %s has no modem lines; carrier detect reads low, RTS and DTR are "
                     "ignored\n",
                     qPrintable(QCoreApplication::applicationName()), qPrintable(device_));
    }
}

void QtSerialFacility::setDTREnable(bool on) {
    dtr_ = on;
    if (serial_.isOpen()) ApplyModemLine(serial_.setDataTerminalReady(on));
}

void QtSerialFacility::setRTSEnable(bool on) {
    rts_ = on;
    if (serial_.isOpen() && handshaking_ != Handshaking::RtsCts)
        ApplyModemLine(serial_.setRequestToSend(on));
}

void QtSerialFacility::setPortOpen(bool open) {
    if (!open) {
        if (serial_.isOpen()) serial_.close();
        receivePending_ = false;
        return;
    }
    if (serial_.isOpen()) return;
#ifndef _WIN32
    if (const QString hold = ExclusiveHold(device_); !hold.isEmpty()) throw Busy(device_, hold);
#endif
    serial_.setPortName(device_);
    ApplySettings();
    if (!serial_.open(QIODevice::ReadWrite)) {
        const auto error = serial_.error();
        const QString description = serial_.errorString();
        serial_.clearError();
        if (error == QSerialPort::DeviceNotFoundError || error == QSerialPort::PermissionError)
            throw DemoError{ErrorCode::DeviceUnavailable,
                            QStringLiteral("%1: %2").arg(device_, description)};
        throw DemoError{ErrorCode::DeviceIOError,
                        QStringLiteral("Device I/O error: %1: %2").arg(device_, description)};
    }
#ifndef _WIN32
    // The lock the kivo tools take (flock, released by the kernel with the descriptor): held for
    // as long as the port is open, so a tool started later sees the device as busy, and a tool
    // that holds it already keeps us out.
    if (::flock(static_cast<int>(serial_.handle()), LOCK_EX | LOCK_NB) != 0) {
        serial_.close();
        throw Busy(device_, QStringLiteral("another program holds its lock"));
    }
#endif
    ApplyModemLine(serial_.setDataTerminalReady(dtr_));
    if (handshaking_ != Handshaking::RtsCts) ApplyModemLine(serial_.setRequestToSend(rts_));
    if (serial_.bytesAvailable() > 0) ScheduleReceive();
}

bool QtSerialFacility::cdHolding() {
    if (!serial_.isOpen()) return false;
    const auto signals_ = serial_.pinoutSignals();
    if (serial_.error() == QSerialPort::UnsupportedOperationError) {
        ApplyModemLine(false);
        return false;
    }
    return signals_.testFlag(QSerialPort::DataCarrierDetectSignal);
}

int QtSerialFacility::inBufferCount() const {
    return serial_.isOpen() ? static_cast<int>(serial_.bytesAvailable()) : 0;
}

int QtSerialFacility::outBufferCount() const {
    if (!serial_.isOpen()) return 0;
    auto pending = static_cast<int>(serial_.bytesToWrite());
#ifndef _WIN32
    // Bytes the driver holds but has not yet shifted out of the device.
    int queued = 0;
    if (::ioctl(serial_.handle(), TIOCOUTQ, &queued) == 0 && queued > 0) pending += queued;
#endif
    return pending;
}

QByteArray QtSerialFacility::input() {
    if (!serial_.isOpen()) return {};
    return inputLen_ > 0 ? serial_.read(inputLen_) : serial_.readAll();
}

void QtSerialFacility::output(const QByteArray& bytes) {
    if (!serial_.isOpen()) {
        if (outputError_.isEmpty()) outputError_ = QStringLiteral("the port is not open");
        return;
    }
    if (serial_.write(bytes) != bytes.size() && outputError_.isEmpty())
        outputError_ = serial_.errorString();
}

bool QtSerialFacility::deviceExists() const {
#ifdef _WIN32
    const auto ports = QSerialPortInfo::availablePorts();
    return std::any_of(ports.begin(), ports.end(), [this](const QSerialPortInfo& info) {
        return info.portName().compare(device_, Qt::CaseInsensitive) == 0 ||
               info.systemLocation().compare(device_, Qt::CaseInsensitive) == 0;
    });
#else
    // A pseudo-terminal named by its number never comes back: the number of a closed one goes to
    // the next one made, most likely another program's (a terminal, whose input the window would
    // read). A name that follows the device, such as a link of `kivo line --link`, does.
    const QFileInfo named(device_);
    if (!named.isSymLink() && named.absoluteFilePath().startsWith(QStringLiteral("/dev/pts/")))
        return false;
    return named.exists();
#endif
}

// Receive events come from the event loop, in batches: each event is for one read, and after a
// batch (or 2 ms) the loop gets its turn again, so ticks, clicks and writes go on during a flood
// while the cost of a turn of the loop is not paid for every byte.
void QtSerialFacility::ScheduleReceive() {
    if (receivePending_) return;
    receivePending_ = true;
    QMetaObject::invokeMethod(this, &QtSerialFacility::DeliverReceive, Qt::QueuedConnection);
}

void QtSerialFacility::DeliverReceive() {
    receivePending_ = false;
    constexpr int BatchEvents = 256;
    constexpr qint64 BatchNanoseconds = 2'000'000;
    QElapsedTimer slice;
    slice.start();
    for (int n = 0; n < BatchEvents; ++n) {
        if (!serial_.isOpen() || rThreshold_ <= 0) return;
        const qint64 waiting = serial_.bytesAvailable();
        if (waiting < rThreshold_) return;
        commEvent_ = CommEvent::Receive;
        emit OnComm();
        // A handler that read nothing gets its next event with the next bytes that arrive, not
        // again at once: repeating it would only spin.
        if (!serial_.isOpen() || serial_.bytesAvailable() >= waiting) return;
        if (slice.nsecsElapsed() > BatchNanoseconds) break;
    }
    if (serial_.isOpen() && rThreshold_ > 0 && serial_.bytesAvailable() >= rThreshold_)
        ScheduleReceive();
}

void QtSerialFacility::OnError(QSerialPort::SerialPortError error) {
    // Unsupported modem-line calls are handled where they are made; errors while closed come from
    // a failed open, which setPortOpen reports; once a loss is being handled, the errors that
    // still come from the dead descriptor say nothing new.
    if (error == QSerialPort::NoError || error == QSerialPort::UnsupportedOperationError ||
        !serial_.isOpen() || losing_)
        return;
    const QString description = serial_.errorString();
    if ((error == QSerialPort::WriteError || error == QSerialPort::ResourceError) &&
        outputError_.isEmpty())
        outputError_ = description;
    commEvent_ = CommEvent::PortFault;
    emit OnComm();
    // A device that hung up fails every read (a pseudo-terminal whose other end closed reads
    // end-of-file), and the port's read notification fires again at once for as long as the port
    // stays open: left open, that loop would take a whole core.
    // The system's text for such a failure is often a stale errno ("Resource temporarily
    // unavailable"), so a hang-up is named as such.
    const bool failedIo = error == QSerialPort::ReadError || error == QSerialPort::WriteError ||
                          error == QSerialPort::ResourceError;
    if (failedIo && HungUp())
        Lose(QStringLiteral("the device hung up"));
    else if (error == QSerialPort::ResourceError)
        Lose(description);
}

// True when the open device has hung up or its path has gone: a read error that will repeat.
bool QtSerialFacility::HungUp() {
#ifdef _WIN32
    return !deviceExists();
#else
    pollfd fd{static_cast<int>(serial_.handle()), POLLIN, 0};
    if (::poll(&fd, 1, 0) == 1 && (fd.revents & (POLLHUP | POLLNVAL)) != 0) return true;
    return !deviceExists();
#endif
}

// Closes the port once from the event loop, not inside QSerialPort's own call, and reports it.
void QtSerialFacility::Lose(const QString& reason) {
    losing_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            losing_ = false;
            if (!serial_.isOpen()) return;
            setPortOpen(false);
            emit PortLost(reason);
        },
        Qt::QueuedConnection);
}

} // namespace kivo::demo
