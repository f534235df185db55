// Run-time binding to the protocol engine.
//
// The library is loaded by file name at the first call of any function, and each function is
// looked up by name when it is first called. A missing file or entry point throws DemoError
// (FileNotFound naming the file, FunctionNotFound naming the function).
//
// Search order when no explicit path is given: the executable's own directory, "../lib" beside
// it (the install layout), then the system's library search path, by the plain name and then by
// the versioned name (libkivo.so.1). The current directory is never searched.
#ifndef KIVO_DEMO_KIVOLIBRARY_H
#define KIVO_DEMO_KIVOLIBRARY_H

#include "demoerror.h"

#include <kivo/kivo.h>

#include <QString>
#include <QStringList>

namespace kivo::demo {

class KivoLibrary {
  public:
    // With a non-empty path only that file is loaded.
    explicit KivoLibrary(QString explicitPath = {});
    ~KivoLibrary();
    KivoLibrary(const KivoLibrary&) = delete;
    KivoLibrary& operator=(const KivoLibrary&) = delete;

    // The library's file name on this platform: "libkivo.so", or "kivo.dll" on Windows.
    static QString FileName();
    // The places tried, in order, when no explicit path is given.
    static QStringList SearchPaths();

    uint16_t DLLVersion();
    void SetMyAddress(int32_t address);
    int32_t SendData(TXDataRecord* data);
    int32_t GetTXPacket(PacketRecord* packet);
    int16_t RXByteIn(int32_t byte);
    int32_t GetRXData(RXDataRecord* data);
    int32_t GetSPYData(RXDataRecord* data);
    void GetStatistics(StatisticsRecord* statistics);

    // The file that was loaded, empty before the first call.
    QString loadedFile() const { return loadedFile_; }

  private:
    void* Symbol(const char* name);
    template <typename F> F Resolve(F& slot, const char* name) {
        if (!slot) slot = reinterpret_cast<F>(Symbol(name));
        return slot;
    }

    QString explicitPath_;
    QString loadedFile_;
    void* handle_ = nullptr;
    uint16_t(KIVO_CALL* dllVersion_)() = nullptr;
    void(KIVO_CALL* setMyAddress_)(int32_t) = nullptr;
    int32_t(KIVO_CALL* sendData_)(TXDataRecord*) = nullptr;
    int32_t(KIVO_CALL* getTXPacket_)(PacketRecord*) = nullptr;
    int16_t(KIVO_CALL* rxByteIn_)(int32_t) = nullptr;
    int32_t(KIVO_CALL* getRXData_)(RXDataRecord*) = nullptr;
    int32_t(KIVO_CALL* getSPYData_)(RXDataRecord*) = nullptr;
    void(KIVO_CALL* getStatistics_)(StatisticsRecord*) = nullptr;
};

} // namespace kivo::demo

#endif
