/*
 * Gives the tests a window to drive and a far end to watch it from. PtyForm and ScriptedForm build
 * a Form1 whose callbacks append to the struct's own members, while PseudoTerminal holds the other
 * end of the line PtyForm opens. NodeLibrary and WindowLibrary reach the library through dlopen
 * and dlsym, the first in a private copy, the second in the instance already loaded. The status
 * picture is taken first and judged later from the captured values alone.
 */
#include "testsupport.h"

#include "qtserialfacility.h"

#include <QFile>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // The loader hands back the existing instance when the same file is opened twice, so only a
    // separate file gets its own globals. A failed copy or load leaves handle_ null, which Fn
    // reports on first use.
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
    // The address stays set in this instance after the call, so a later Decode runs as node
    // `source`.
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
    // Empties the spy queue, since Decode returns true for any record it finds there, including
    // one left from sending.
    while (Fn<int32_t (*)(RXDataRecord*)>("GetSPYData")(&drain)) {
    }
    return QByteArray(reinterpret_cast<const char*>(packet.PacketBytes), packet.NumOfBytes);
}

bool NodeLibrary::Decode(const QByteArray& packet, RXDataRecord& out) {
    auto rxByteIn = Fn<int16_t (*)(int32_t)>("RXByteIn");
    // The cast keeps bytes above 7F positive where char is signed: BA goes in as 186, not -70.
    for (const char c : packet)
        rxByteIn(static_cast<uint8_t>(c));
    auto getSPY = Fn<int32_t (*)(RXDataRecord*)>("GetSPYData");
    auto getRX = Fn<int32_t (*)(RXDataRecord*)>("GetRXData");
    RXDataRecord drain{};
    while (getRX(&drain)) {
    }
    bool any = false;
    // With several records waiting, each successful call writes to the same `out`, leaving the
    // last one.
    while (getSPY(&out))
        any = true;
    return any;
}

WindowLibrary::WindowLibrary() {
    // RTLD_NOLOAD yields a handle only if the library is already loaded, so this never creates an
    // instance; construct it after the window has loaded its own.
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

StatusPicture TakeStatusPicture(Form1& w) {
    StatusPicture p;
    p.image = w.grab().toImage();
    p.window = w.size();
    p.status = w.LblStatus->geometry();
    p.lines = w.LblStatus->wrappedLines();
    p.lineSpacing = QFontMetrics(w.LblStatus->font()).lineSpacing();
    return p;
}

QString SaveAndCheckStatusPicture(const StatusPicture& p, const QString& dir, const QString& name) {
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    if (!p.image.save(path)) return QStringLiteral("cannot save ") + path;
    qInfo("screenshot: %s", qPrintable(path));
    if (p.lines.isEmpty()) return QStringLiteral("%1: the status line is empty").arg(name);
    if (p.status.height() < int(p.lines.size()) * p.lineSpacing)
        return QStringLiteral("%1: %2 lines of status in a line %3 px high")
            .arg(name)
            .arg(p.lines.size())
            .arg(p.status.height());
    // Counts dark pixels between two rows, both included. Coordinates are in window pixels and
    // scaled to the image: with a 400 px window and an 800 px image, x = 10 reads column 20.
    auto dark = [&](int top, int bottom) {
        int n = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = p.status.left(); x <= p.status.right(); ++x)
                n += qGray(p.image.pixel(x * p.image.width() / p.window.width(),
                                         y * p.image.height() / p.window.height())) < 64;
        return n;
    };
    for (int i = 0; i < p.lines.size(); ++i) {
        const int top = p.status.top() + i * p.lineSpacing;
        // Bands don't overlap: with a top of 100 and a spacing of 15, the second line covers rows
        // 115 to 129.
        if (dark(top, top + p.lineSpacing - 1) <= 10)
            return QStringLiteral("%1: no text on status line %2: %3")
                .arg(name)
                .arg(i + 1)
                .arg(p.lines[i]);
    }
    return {};
}

// The callbacks capture `this`, so the struct must stay where it was built. `form` is declared
// last and thus destroyed first, while the lists they write to still exist.
ScriptedForm::ScriptedForm(int port, QString libraryPath) : line(new ScriptedSerial) {
    Form1Options options;
    options.port = port;
    options.libraryPath = std::move(libraryPath);
    options.serial = line;
    options.message = [this](QMessageBox::Icon icon, const QString& title, const QString& text) {
        messages.push_back({icon, title, text});
    };
    options.onEnd = [this](int code) { ends.push_back(code); };
    options.diagnostic = [this](const QString& line) { diagnostics << line; };
    form = std::make_unique<Form1>(std::move(options));
}

PseudoTerminal::PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // Leaving early keeps slave_ empty, so ok() is false even if the master did open; the
    // destructor still closes it.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    if (const char* name = ptsname(master_)) slave_ = QString::fromLocal8Bit(name);
    // Without O_NONBLOCK, the read loop in Drain would hang once the waiting bytes were used up.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

dev_t PseudoTerminal::device() const {
    struct stat st {};
    return stat(QFile::encodeName(slave_).constData(), &st) == 0 ? st.st_rdev : 0;
}

void PseudoTerminal::Close() {
    if (master_ >= 0) close(master_);
    // Lets the destructor call Close again after a test has done so, without closing a descriptor
    // number since reused.
    master_ = -1;
}

QByteArray PseudoTerminal::Drain() {
    QByteArray got;
    char buffer[4096];
    ssize_t n;
    while (master_ >= 0 && (n = read(master_, buffer, sizeof buffer)) > 0)
        got.append(buffer, n);
    return got;
}

bool PseudoTerminal::send(const QByteArray& bytes) {
    // A short write also returns false, although some bytes have then gone out.
    return master_ >= 0 && write(master_, bytes.constData(), bytes.size()) == bytes.size();
}

PtyForm::PtyForm(const QString& device) {
    Form1Options options;
    options.port = 2;
    options.device = device;
    options.libraryPath = LibraryPath();
    options.serial = new QtSerialFacility;
    options.message = [this](QMessageBox::Icon, const QString&, const QString& text) {
        messages << text;
    };
    options.onEnd = [this](int) { ended = true; };
    options.diagnostic = [this](const QString& line) { diagnostics << line; };
    form = std::make_unique<Form1>(std::move(options));
}

} // namespace kivo::demo::test
