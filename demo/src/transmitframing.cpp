#include "transmitframing.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kivo::demo {

namespace {

constexpr char PreambleByte = 'M'; // 0x4D, written before every packet
// How often the busy wait looks at carrier detect. Ten milliseconds is about one byte-frame of a
// short packet at 9600 baud (10 bits per byte: 1.04 ms a byte), so a line that comes free is
// taken within the time of a few bytes, while the wait wakes at most a hundred times a second.
// The kivo tools poll at the same rate, so both kinds of station on one bus defer alike.
constexpr int CarrierPollMs = 10;
constexpr int RtsHoldMs = 5; // RTS stays up this long after the last byte has left
constexpr int PacketSpacingMs = 1000;
// Upper bound of the wait for the device to send what it holds: ten bit times per byte at
// 9600 baud is 1.04 ms; twice that plus a margin covers slow drivers without hanging on a device
// that never reports an empty buffer.
constexpr int DrainMsPerByte = 3;
constexpr int DrainMarginMs = 100;
// The longest pause honoured: a day.
constexpr double LongestPauseMs = 86400000.0;

} // namespace

TransmitFraming::TransmitFraming(SerialFacility* serial, QObject* parent)
    : QObject(parent), serial_(serial) {}

void TransmitFraming::Stop() {
    stopped_ = true;
    if (waitLoop_) waitLoop_->quit();
}

TransmitFraming::Outcome TransmitFraming::Transmit(const PacketRecord& packet, int preambleCount) {
    serial_->clearOutputError();
    while (serial_->cdHolding()) {
        emit StatusChanged(QStringLiteral("Serial Network busy, waiting..."));
        WaitEvents(CarrierPollMs);
        if (stopped_) return Outcome::Stopped;
    }
    if (const Outcome failure = Failure(); failure != Outcome::Sent) return failure;
    serial_->setRTSEnable(true);
    // A packet that did not go out whole frees the line at once; RTS is off also for the port
    // once it is reopened.
    auto fail = [this](Outcome failure) {
        serial_->setRTSEnable(false);
        return failure;
    };
    for (int i = 0; i < preambleCount; ++i)
        serial_->output(QByteArray(1, PreambleByte));
    // NumOfBytes comes from the library (3..528); the clamp keeps the index inside PacketBytes.
    const int count =
        std::clamp<int>(packet.NumOfBytes, 0, static_cast<int>(sizeof packet.PacketBytes));
    for (int i = 0; i < count; ++i) {
        QCoreApplication::processEvents();
        if (stopped_) return Outcome::Stopped;
        if (const Outcome failure = Failure(); failure != Outcome::Sent) return fail(failure);
        serial_->output(QByteArray(1, static_cast<char>(packet.PacketBytes[i])));
    }
    WaitUntilSent(count + std::max(preambleCount, 0));
    if (stopped_) return Outcome::Stopped;
    // A write fails after output() has returned, while the port sends: only now is it known
    // whether the bytes left.
    if (const Outcome failure = Failure(); failure != Outcome::Sent) return fail(failure);
    emit StatusChanged(SentStatus());
    Pause(RtsHoldMs);
    if (stopped_) return Outcome::Stopped;
    serial_->setRTSEnable(false);
    Pause(PacketSpacingMs);
    return stopped_ ? Outcome::Stopped : Outcome::Sent;
}

// Sent while the port is open and has refused nothing since the transmission began.
TransmitFraming::Outcome TransmitFraming::Failure() const {
    if (!serial_->portOpen()) return Outcome::PortClosed;
    if (!serial_->outputError().isEmpty()) return Outcome::WriteFailed;
    return Outcome::Sent;
}

// Keeps RTS up until the device has shifted out every byte, so a line driver keyed by RTS does
// not cut off the end of the packet; bounded so a device that never reports empty cannot hang us.
void TransmitFraming::WaitUntilSent(int bytes) {
    const QDeadlineTimer deadline(static_cast<qint64>(bytes) * DrainMsPerByte + DrainMarginMs,
                                  Qt::PreciseTimer);
    while (!stopped_ && serial_->portOpen() && serial_->outputError().isEmpty() &&
           serial_->outBufferCount() > 0 && !deadline.hasExpired())
        WaitEvents(1);
}

void TransmitFraming::Pause(double Millisec) {
    // A monotonic deadline: the pause ends on time also across midnight or a clock change.
    const qint64 ms = std::isfinite(Millisec) && Millisec > 0
                          ? static_cast<qint64>(std::ceil(std::min(Millisec, LongestPauseMs)))
                          : 0;
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    QCoreApplication::processEvents();
    while (!stopped_ && !deadline.hasExpired())
        WaitEvents(std::max<qint64>(1, deadline.remainingTime()));
}

// Runs window events until the time is up or Stop() is called, sleeping in the event loop.
void TransmitFraming::WaitEvents(qint64 milliseconds) {
    if (stopped_) return;
    QEventLoop loop;
    QEventLoop* outer = waitLoop_;
    waitLoop_ = &loop;
    QTimer::singleShot(static_cast<int>(milliseconds), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    waitLoop_ = outer;
}

} // namespace kivo::demo
