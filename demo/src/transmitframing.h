// The transmit framing of the serial link, apart from the window.
//
// One packet goes out as: wait while carrier detect is high (the network is busy), raise RTS,
// the preamble byte "M" (0x4D) PreambleCount times, the packet bytes one at a time, then RTS held
// until the device has sent them and 5 ms more, RTS dropped, and 1000 ms of spacing before the
// caller may fetch the next packet. Every wait lets pending window events run, so ticks, port
// events and clicks are handled while a packet goes out; nothing here touches a widget. Status
// texts go out through StatusChanged for the window to show; "K.I.V.O packet sent" only once the
// port has taken every byte without a failure. A packet the port did not take ends the
// transmission at once, without the spacing: the caller says why.
#ifndef KIVO_DEMO_TRANSMITFRAMING_H
#define KIVO_DEMO_TRANSMITFRAMING_H

#include "serialfacility.h"

#include <kivo/kivo.h>

#include <QObject>
#include <QString>

class QEventLoop;

namespace kivo::demo {

class TransmitFraming final : public QObject {
    Q_OBJECT
  public:
    // The status once a packet has left the port.
    static QString SentStatus() { return QStringLiteral("K.I.V.O packet sent"); }

    // The facility is not owned; it must outlive this object.
    explicit TransmitFraming(SerialFacility* serial, QObject* parent = nullptr);

    enum class Outcome {
        Sent,        // every byte left the port
        Stopped,     // Stop() was called
        PortClosed,  // the port closed before every byte had left it (the device went away)
        WriteFailed, // the port refused bytes; outputError() of the facility says why
    };

    // Writes NumOfBytes bytes of the packet with the framing above. Returns early once Stop()
    // has been called (also from an event run during a wait), leaving RTS as it is; and as soon
    // as the port has closed or refused bytes, with RTS dropped.
    Outcome Transmit(const PacketRecord& packet, int preambleCount);
    // Waits `Millisec` milliseconds by a monotonic clock while letting window events run, at
    // least once even when no time is asked for; ends early after Stop().
    void Pause(double Millisec);
    // Ends the wait in progress and every later one at once: the program is ending.
    void Stop();
    bool stopped() const { return stopped_; }

  signals:
    void StatusChanged(const QString& text);

  private:
    void WaitEvents(qint64 milliseconds);
    void WaitUntilSent(int bytes);
    Outcome Failure() const;

    SerialFacility* serial_;
    QEventLoop* waitLoop_ = nullptr;
    bool stopped_ = false;
};

} // namespace kivo::demo

#endif
