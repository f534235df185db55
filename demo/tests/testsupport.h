// Helpers shared by the demo's tests.
#ifndef KIVO_DEMO_TESTSUPPORT_H
#define KIVO_DEMO_TESTSUPPORT_H

#include "form1.h"
#include "scriptedserial.h"

#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QTemporaryDir>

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
    std::vector<int> ends;
    std::unique_ptr<Form1> form;
};

} // namespace kivo::demo::test

#endif
