// A serial facility for tests: the test scripts the line.
//
// Bytes in (feed), carrier detect high and low, any port event, open and settings failures, a
// transmit buffer that can be held to stand for a slow line, writes that fail, and a device that
// goes away and comes back. Everything the program does to the
// line is recorded in order (bytes out, with the RTS state each byte went out under, RTS and DTR
// changes, opening and closing).
#ifndef KIVO_DEMO_SCRIPTEDSERIAL_H
#define KIVO_DEMO_SCRIPTEDSERIAL_H

#include "serialfacility.h"

#include <functional>
#include <optional>
#include <vector>

namespace kivo::demo {

class ScriptedSerial final : public SerialFacility {
    Q_OBJECT
  public:
    // One thing the program did to the line.
    struct Step {
        enum Kind { Rts, Dtr, Byte, Open, Close } kind;
        bool on = false;  // Rts, Dtr: the new state; Byte: RTS while the byte went out
        uint8_t byte = 0; // Byte
    };

    explicit ScriptedSerial(QObject* parent = nullptr) : SerialFacility(parent) {}

    // --- the script
    void failOpen(std::optional<DemoError> error) { openFailure_ = std::move(error); }
    void failSettings(bool fail) { failSettings_ = fail; }
    // Bytes arrive; one receive event per byte follows from the event loop.
    void feed(const QByteArray& bytes);
    // Carrier detect goes high or low; raises a CarrierDetect event.
    void setCarrierDetect(bool high);
    // Raises an event with any code.
    void raiseEvent(int code);
    // The device goes away: the port closes, PortLost follows, and the device stays absent
    // (deviceExists false, opening fails as unavailable) until returnDevice().
    void loseDevice(const QString& reason);
    void returnDevice() { present_ = true; }
    // While `reason` is not empty, the port refuses every byte written: nothing goes out and
    // outputError() gives the reason.
    void failOutput(const QString& reason) { outputFailure_ = reason; }
    // While held, bytes written stay in the transmit buffer (outBufferCount) until released.
    void holdOutput(bool hold);

    // --- what the program did
    const std::vector<Step>& steps() const { return steps_; }
    QByteArray written() const { return written_; }
    QString settings() const { return settings_; }
    int handshaking() const { return handshaking_; }
    int inputLen() const { return inputLen_; }
    int rThreshold() const { return rThreshold_; }
    bool dtrEnable() const { return dtr_; }
    int cdReads() const { return cdReads_; }
    int existsChecks() const { return existsChecks_; }
    int openAttempts() const { return openAttempts_; }

    // --- the facility
    void setCommPort(int port) override { port_ = port; }
    int commPort() const override { return port_; }
    void setDevice(const QString& path) override { device_ = path; }
    QString device() const override { return device_; }
    void setSettings(const QString& settings) override;
    void setHandshaking(int mode) override { handshaking_ = mode; }
    void setInputLen(int length) override { inputLen_ = length; }
    void setRThreshold(int threshold) override { rThreshold_ = threshold; }
    void setDTREnable(bool on) override;
    void setRTSEnable(bool on) override;
    bool rtsEnable() const override { return rts_; }
    void setPortOpen(bool open) override;
    bool portOpen() const override { return open_; }
    bool cdHolding() override;
    int inBufferCount() const override { return static_cast<int>(in_.size()); }
    int outBufferCount() const override {
        ++outReads_;
        if (onOutBufferRead) onOutBufferRead();
        return held_;
    }
    // Called at each look at the transmit buffer.
    std::function<void()> onOutBufferRead;
    int outBufferReads() const { return outReads_; }
    // Bytes arrive without a receive event (as if the threshold were not reached).
    void feedSilently(const QByteArray& bytes) { in_ += bytes; }
    QByteArray input() override;
    void output(const QByteArray& bytes) override;
    QString outputError() const override { return outputError_; }
    void clearOutputError() override { outputError_.clear(); }
    int commEvent() const override { return commEvent_; }
    bool deviceExists() const override {
        ++existsChecks_;
        return present_;
    }

  signals:
    // Emitted after each step the program makes on the line.
    void lineChanged();

  private:
    void ScheduleReceive();
    void Post(int code);

    std::optional<DemoError> openFailure_;
    bool failSettings_ = false;
    std::vector<Step> steps_;
    QByteArray written_;
    QByteArray in_;
    QString settings_;
    QString device_;
    int port_ = 0;
    int handshaking_ = -1;
    int inputLen_ = 0;
    int rThreshold_ = 0;
    bool dtr_ = false;
    bool rts_ = false;
    bool open_ = false;
    bool cd_ = false;
    bool hold_ = false;
    int held_ = 0;
    int cdReads_ = 0;
    mutable int outReads_ = 0;
    mutable int existsChecks_ = 0;
    int openAttempts_ = 0;
    bool present_ = true;
    QString outputFailure_;
    QString outputError_;
    int commEvent_ = 0;
    bool receivePending_ = false;
};

} // namespace kivo::demo

#endif
