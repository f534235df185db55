// Helpers shared by the demo's tests.
#ifndef KIVO_DEMO_TESTSUPPORT_H
#define KIVO_DEMO_TESTSUPPORT_H

#include "form1.h"
#include "scriptedserial.h"

#include <QByteArray>
#include <QImage>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/types.h>

#include <vector>

namespace kivo::demo::test {

// The library under test, as built.
QString LibraryPath();

// "54 51 41" for bytes.
QString Hex(const QByteArray& bytes);
QByteArray FromHex(const char* hex);

// A second, independent instance of the library, loaded from a copy of its file: a node on the
// other end of the line that builds packets and decodes them without touching the state of the
// instance the window uses.
class NodeLibrary {
  public:
    NodeLibrary();
    ~NodeLibrary();
    NodeLibrary(const NodeLibrary&) = delete;
    NodeLibrary& operator=(const NodeLibrary&) = delete;

    // The packet a node with address `source` sends to `destination`: one data byte, EDM 4,
    // ACK 1.
    QByteArray Packet(int32_t source, int32_t destination, uint8_t data, uint8_t cmd = 0);
    // Decodes a packet; false when it does not come out of the receiver whole and good.
    bool Decode(const QByteArray& packet, RXDataRecord& out);

  private:
    template <typename F> F Fn(const char* name);
    QTemporaryDir dir_;
    void* handle_ = nullptr;
};

// The window's own library instance, for reading what the program did to it. Holds a reference
// only while it lives.
class WindowLibrary {
  public:
    WindowLibrary();
    ~WindowLibrary();
    int32_t MyAddress();
    bool GetTXPacket(QByteArray& packet);

  private:
    void* handle_ = nullptr;
};

// The window's picture with what its status line held when it was taken.
struct StatusPicture {
    QImage image;
    QSize window;      // the window's size in its own pixels (the image may be scaled)
    QRect status;      // the status line, in the window's pixels
    QStringList lines; // the status as it was drawn, line by line
    int lineSpacing = 0;
};
StatusPicture TakeStatusPicture(Form1& w);
// Saves the picture as DIR/NAME.png and checks that every line of the status is drawn: each band
// of one line height across the status line holds dark pixels. Empty when it is, else what is
// wrong.
QString SaveAndCheckStatusPicture(const StatusPicture& picture, const QString& dir,
                                  const QString& name);

// A message box the window would have shown.
struct Message {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// A Form1 over a scripted line with its boxes and end recorded.
struct ScriptedForm {
    explicit ScriptedForm(int port = 1, QString libraryPath = LibraryPath());
    ScriptedSerial* line;
    std::vector<Message> messages;
    QStringList diagnostics; // the lines the program would have written to stderr
    std::vector<int> ends;
    std::unique_ptr<Form1> form;
};

// The master side of a pseudo-terminal pair; the window opens the slave as its serial device.
class PseudoTerminal {
  public:
    PseudoTerminal();
    ~PseudoTerminal() { Close(); }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.isEmpty(); }
    int fd() const { return master_; }
    QString slave() const { return slave_; }
    dev_t device() const; // the slave's device number, 0 when unknown
    // Closes the master side: to the program the device vanishes.
    void Close();
    // What the program wrote since the last read, read without blocking and not kept.
    QByteArray Drain();
    // Everything the program has written so far.
    QByteArray received() { return received_ += Drain(); }
    bool send(const QByteArray& bytes);

  private:
    int master_ = -1;
    QString slave_;
    QByteArray received_;
};

// A Form1 for port 2 over a real device through the QSerialPort facility, with its boxes and
// end recorded.
struct PtyForm {
    explicit PtyForm(const QString& device);
    QStringList messages;
    QStringList diagnostics; // the lines the program would have written to stderr
    bool ended = false;
    std::unique_ptr<Form1> form;
};

} // namespace kivo::demo::test

#endif
