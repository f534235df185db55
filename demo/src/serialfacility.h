// The serial-port facility the window drives.
//
// A plain QObject without widgets. It offers exactly the operations the program relies on: the
// port number (or a device path that replaces the port's device), the settings text, handshaking,
// the input length, the receive threshold, DTR, RTS, open and close, carrier detect, the count of
// unread received bytes, input, output, the code of the last event, and the event itself
// (OnComm). Operations that can fail throw DemoError.
//
// Receive events: with a receive threshold of 1 the facility raises OnComm with CommEvent()
// == CommEvent::Receive whenever received bytes wait unread, and raises it again, from the event
// loop, for as long as some remain after a handler has run, so reading one byte per event reads
// them all.
#ifndef KIVO_DEMO_SERIALFACILITY_H
#define KIVO_DEMO_SERIALFACILITY_H

#include "demoerror.h"

#include <QByteArray>
#include <QObject>
#include <QString>

namespace kivo::demo {

// Event codes of OnComm.
namespace CommEvent {
constexpr int Receive = 2;       // received bytes wait unread
constexpr int CarrierDetect = 5; // the carrier-detect input changed
constexpr int Break = 1001;      // a break was received
constexpr int Frame = 1004;      // framing error
constexpr int Overrun = 1006;    // characters were lost
constexpr int PortFault = 1011;  // the port reported another error
} // namespace CommEvent

// Handshaking values.
namespace Handshaking {
constexpr int None = 0;
constexpr int XonXoff = 1;
constexpr int RtsCts = 2;
} // namespace Handshaking

class SerialFacility : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~SerialFacility() override = default;

    // Selects port n (1 = first serial port); the device follows the platform's naming.
    virtual void setCommPort(int port) = 0;
    virtual int commPort() const = 0;
    // Replaces the device of the selected port, e.g. a USB adapter or a pseudo-terminal.
    virtual void setDevice(const QString& path) = 0;
    virtual QString device() const = 0;
    // "baud,parity,data,stop", e.g. "9600,N,8,1". Throws InvalidPropertyValue when rejected.
    virtual void setSettings(const QString& settings) = 0;
    virtual void setHandshaking(int mode) = 0;
    // Maximum bytes one Input() call returns; 0 means all waiting bytes.
    virtual void setInputLen(int length) = 0;
    // Received bytes that raise a receive event; 0 turns receive events off.
    virtual void setRThreshold(int threshold) = 0;
    virtual void setDTREnable(bool on) = 0;
    virtual void setRTSEnable(bool on) = 0;
    virtual bool rtsEnable() const = 0;
    // Opening throws DemoError: DeviceUnavailable when the device does not exist, is busy or is
    // not permitted, DeviceIOError otherwise. Closing never fails.
    virtual void setPortOpen(bool open) = 0;
    virtual bool portOpen() const = 0;
    // True while the carrier-detect input is high; false on a device without modem lines.
    virtual bool cdHolding() = 0;
    virtual int inBufferCount() const = 0;
    // Bytes written but not yet sent by the device.
    virtual int outBufferCount() const = 0;
    // Removes and returns up to the input length of waiting bytes.
    virtual QByteArray input() = 0;
    // Hands bytes to the port for sending without waiting for them to leave it. Bytes the port
    // refuses (it is closed, or the write fails now or later while the port sends them) are
    // recorded in outputError().
    virtual void output(const QByteArray& bytes) = 0;
    // Why bytes handed to output() since the last clearOutputError() did not all leave the port,
    // or empty when nothing has failed.
    virtual QString outputError() const = 0;
    virtual void clearOutputError() = 0;
    virtual int commEvent() const = 0;
    // True when the device path names a device now (a symbolic link is followed): a device that
    // went away is back. A pseudo-terminal named by its number never is: its number goes to the
    // next one made. Cheap: a look at the file system, no open.
    virtual bool deviceExists() const = 0;

  signals:
    void OnComm();
    // The device went away while open (its other end closed, an adapter unplugged); the port is
    // closed by then, and PortLost comes once per loss. `reason` says what the system reported.
    void PortLost(const QString& reason);
};

} // namespace kivo::demo

#endif
