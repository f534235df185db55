#include "testsupport.h"

#include <QFile>

#include <dlfcn.h>

namespace kivo::demo::test {

QString LibraryPath() {
    return QStringLiteral(KIVO_DEMO_TEST_LIBRARY);
}

QString Hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QByteArray FromHex(const char* hex) {
    return QByteArray::fromHex(QByteArray(hex));
}

NodeLibrary::NodeLibrary() {
    const QString copy = dir_.filePath(QStringLiteral("libkivo-node.so"));
    if (QFile::copy(LibraryPath(), copy))
        handle_ = dlopen(QFile::encodeName(copy).constData(), RTLD_NOW | RTLD_LOCAL);
}

NodeLibrary::~NodeLibrary() {
    if (handle_) dlclose(handle_);
}

template <typename F> F NodeLibrary::Fn(const char* name) {
    if (!handle_) qFatal("the node's copy of the library did not load: %s", dlerror());
    return reinterpret_cast<F>(dlsym(handle_, name));
}

QByteArray NodeLibrary::Packet(int32_t source, int32_t destination, uint8_t data, uint8_t cmd) {
    Fn<void (*)(int32_t)>("SetMyAddress")(source);
    TXDataRecord tx{};
    tx.DestinationAddress = destination;
    tx.DataBytes[0] = data;
    tx.NumOfDataBytes = 1;
    tx.EDM = 4;
    tx.ACK = 1;
    tx.CMD = cmd;
    Fn<int32_t (*)(TXDataRecord*)>("SendData")(&tx);
    PacketRecord packet{};
    if (!Fn<int32_t (*)(PacketRecord*)>("GetTXPacket")(&packet)) return {};
    RXDataRecord drain{};
    while (Fn<int32_t (*)(RXDataRecord*)>("GetSPYData")(&drain)) {
    }
    return QByteArray(reinterpret_cast<const char*>(packet.PacketBytes), packet.NumOfBytes);
}

bool NodeLibrary::Decode(const QByteArray& packet, RXDataRecord& out) {
    auto rxByteIn = Fn<int16_t (*)(int32_t)>("RXByteIn");
    for (const char c : packet)
        rxByteIn(static_cast<uint8_t>(c));
    auto getSPY = Fn<int32_t (*)(RXDataRecord*)>("GetSPYData");
    auto getRX = Fn<int32_t (*)(RXDataRecord*)>("GetRXData");
    RXDataRecord drain{};
    while (getRX(&drain)) {
    }
    bool any = false;
    while (getSPY(&out))
        any = true;
    return any;
}

WindowLibrary::WindowLibrary() {
    handle_ = dlopen(QFile::encodeName(LibraryPath()).constData(), RTLD_NOW | RTLD_NOLOAD);
}

WindowLibrary::~WindowLibrary() {
    if (handle_) dlclose(handle_);
}

int32_t WindowLibrary::MyAddress() {
    if (!handle_) qFatal("the window has not loaded the library");
    return reinterpret_cast<int32_t (*)()>(dlsym(handle_, "MyAddress"))();
}

bool WindowLibrary::GetTXPacket(QByteArray& bytes) {
    if (!handle_) qFatal("the window has not loaded the library");
    PacketRecord packet{};
    if (!reinterpret_cast<int32_t (*)(PacketRecord*)>(dlsym(handle_, "GetTXPacket"))(&packet))
        return false;
    bytes = QByteArray(reinterpret_cast<const char*>(packet.PacketBytes), packet.NumOfBytes);
    return true;
}

ScriptedForm::ScriptedForm(int port, QString libraryPath) : line(new ScriptedSerial) {
    Form1Options options;
    options.port = port;
    options.libraryPath = std::move(libraryPath);
    options.serial = line;
    options.message = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        messages.push_back({icon, title, text});
    };
    options.onEnd = [this](int code) { ends.push_back(code); };
    form = std::make_unique<Form1>(std::move(options));
}

} // namespace kivo::demo::test
