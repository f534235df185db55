// The serial facility over QSerialPort.
//
// Port n is /dev/ttyS(n-1) on Linux and COMn on Windows unless setDevice() replaces it. A device
// without modem lines (a pseudo-terminal, some USB adapters) reads carrier detect as low and
// ignores RTS and DTR, with one warning on stderr; it still sends and receives. A device that
// hangs up (the other end of a pseudo-terminal closed, an adapter unplugged) is closed once and
// reported by PortLost.
#ifndef KIVO_DEMO_QTSERIALFACILITY_H
#define KIVO_DEMO_QTSERIALFACILITY_H

#include "conversions.h"
#include "serialfacility.h"

#include <QSerialPort>

namespace kivo::demo {

class QtSerialFacility final : public SerialFacility {
    Q_OBJECT
  public:
    explicit QtSerialFacility(QObject* parent = nullptr);
    ~QtSerialFacility() override;

    // The device of port n on this platform.
    static QString DefaultDevice(int port);

    void setCommPort(int port) override;
    int commPort() const override { return port_; }
    void setDevice(const QString& path) override { device_ = path; }
    QString device() const override { return device_; }
    void setSettings(const QString& settings) override;
    void setHandshaking(int mode) override;
    void setInputLen(int length) override { inputLen_ = length; }
    void setRThreshold(int threshold) override { rThreshold_ = threshold; }
    void setDTREnable(bool on) override;
    void setRTSEnable(bool on) override;
    bool rtsEnable() const override { return rts_; }
    void setPortOpen(bool open) override;
    bool portOpen() const override { return serial_.isOpen(); }
    bool cdHolding() override;
    int inBufferCount() const override;
    int outBufferCount() const override;
    QByteArray input() override;
    void output(const QByteArray& bytes) override;
    QString outputError() const override { return outputError_; }
    void clearOutputError() override { outputError_.clear(); }
    int commEvent() const override { return commEvent_; }
    bool deviceExists() const override;

  private:
    void ApplySettings();
    void ApplyModemLine(bool ok);
    void ScheduleReceive();
    void DeliverReceive();
    void OnError(QSerialPort::SerialPortError error);
    bool HungUp();
    void Lose(const QString& reason);

    QSerialPort serial_;
    int port_ = 1;
    QString device_;
    PortSettings settings_;
    int handshaking_ = Handshaking::None;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    bool dtr_ = false;
    bool rts_ = false;
    int commEvent_ = 0;
    bool receivePending_ = false;
    bool losing_ = false; // the close after a loss is on its way
    bool warnedNoModemLines_ = false;
    QString outputError_;
};

} // namespace kivo::demo

#endif
