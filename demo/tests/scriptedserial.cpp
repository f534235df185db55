/*
 * Plays a serial port in memory: fed bytes wait in a buffer until read, while line changes and
 * bytes sent are logged as steps, followed by lineChanged. Events are queued to the event loop, so
 * OnComm never runs inside the call that caused it. An event whose turn comes while the port is
 * closed is dropped.
 */
#include "scriptedserial.h"

#include <QMetaObject>

namespace kivo::demo {

void ScriptedSerial::feed(const QByteArray& bytes) {
    in_ += bytes;
    ScheduleReceive();
}

void ScriptedSerial::setCarrierDetect(bool high) {
    cd_ = high;
    Post(CommEvent::CarrierDetect);
}

void ScriptedSerial::raiseEvent(int code) {
    Post(code);
}

void ScriptedSerial::holdOutput(bool hold) {
    hold_ = hold;
    // Release only zeroes the count; output() had already logged the bytes.
    if (!hold) held_ = 0;
}

void ScriptedSerial::setSettings(const QString& settings) {
    if (failSettings_)
        throw DemoError{ErrorCode::InvalidPropertyValue,
                        QStringLiteral("Invalid property value: settings \"%1\"").arg(settings)};
    settings_ = settings;
}

void ScriptedSerial::setDTREnable(bool on) {
    dtr_ = on;
    steps_.push_back({Step::Dtr, on, 0});
    emit lineChanged();
}

void ScriptedSerial::setRTSEnable(bool on) {
    rts_ = on;
    steps_.push_back({Step::Rts, on, 0});
    emit lineChanged();
}

void ScriptedSerial::setPortOpen(bool open) {
    // Counted before either throw, so failed attempts count too.
    if (open) ++openAttempts_;
    if (open && openFailure_) throw *openFailure_;
    if (open && !present_)
        throw DemoError{ErrorCode::DeviceUnavailable, QStringLiteral("no such device")};
    if (open == open_) return;
    open_ = open;
    steps_.push_back({open ? Step::Open : Step::Close, open, 0});
    if (open && !in_.isEmpty()) ScheduleReceive();
    emit lineChanged();
}

void ScriptedSerial::loseDevice(const QString& reason) {
    if (!open_) return;
    // Cleared before the close, so a lineChanged or PortLost handler that tries to reopen fails.
    present_ = false;
    setPortOpen(false);
    emit PortLost(reason);
}

bool ScriptedSerial::cdHolding() {
    ++cdReads_;
    return open_ && cd_;
}

QByteArray ScriptedSerial::input() {
    // With inputLen_ 4 and 6 bytes waiting, one call returns 4 and the next 2.
    const qsizetype n = inputLen_ > 0 ? std::min<qsizetype>(inputLen_, in_.size()) : in_.size();
    QByteArray bytes = in_.left(n);
    in_.remove(0, n);
    return bytes;
}

void ScriptedSerial::output(const QByteArray& bytes) {
    if (!open_ || !outputFailure_.isEmpty()) {
        // The first reason stays until clearOutputError().
        if (outputError_.isEmpty())
            outputError_ = open_ ? outputFailure_ : QStringLiteral("the port is not open");
        return;
    }
    for (const char c : bytes)
        steps_.push_back({Step::Byte, rts_, static_cast<uint8_t>(c)});
    written_ += bytes;
    if (hold_) held_ += static_cast<int>(bytes.size());
    emit lineChanged();
}

void ScriptedSerial::ScheduleReceive() {
    if (receivePending_ || !open_) return;
    receivePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first, since the early return below would otherwise leave it set and block
            // every later receive event.
            receivePending_ = false;
            if (!open_ || rThreshold_ <= 0 || in_.size() < rThreshold_) return;
            commEvent_ = CommEvent::Receive;
            emit OnComm();
            // At threshold 1, three bytes read one per event give three events.
            if (!in_.isEmpty()) ScheduleReceive();
        },
        Qt::QueuedConnection);
}

void ScriptedSerial::Post(int code) {
    QMetaObject::invokeMethod(
        this,
        [this, code] {
            if (!open_) return;
            commEvent_ = code;
            emit OnComm();
        },
        Qt::QueuedConnection);
}

} // namespace kivo::demo
