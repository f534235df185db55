/*
 * Loads the protocol engine on demand and forwards each wrapper call to a function pointer taken
 * from it. A wrapper hands its slot and the function's name to Resolve, which goes to Symbol only
 * while the slot is null. Symbol opens the library if no handle is held yet, then looks the name
 * up. One handle serves all the slots, so the pointers are good only while this object lives.
 * Failures leave as DemoError exceptions, so a wrapper can throw on its first use.
 */
#include "kivolibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kivo::demo {

namespace {

// The directory of the running executable, also without a QCoreApplication.
QString ExecutableDir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
#ifdef _WIN32
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return QFileInfo(QString::fromWCharArray(path, static_cast<int>(n))).absolutePath();
#else
    // The link resolves to the real executable, and section drops the last component:
    // /opt/kivo/bin/demo gives /opt/kivo/bin.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
#endif
}

void* OpenLibrary(const QString& path) {
#ifdef _WIN32
    // LOAD_WITH_ALTERED_SEARCH_PATH resolves the library's own dependencies beside it, not in
    // the current directory.
    return LoadLibraryExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                          nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
#else
    // RTLD_NOW makes unresolved references fail here, as a null handle, instead of at some later
    // call. RTLD_LOCAL keeps the library's symbols out of the lookups of libraries loaded
    // afterwards.
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
#endif
}

} // namespace

KivoLibrary::KivoLibrary(QString explicitPath) : explicitPath_(std::move(explicitPath)) {}

KivoLibrary::~KivoLibrary() {
    // The handle is still null when no wrapper was called or no load succeeded.
    if (!handle_) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

QString KivoLibrary::FileName() {
#ifdef _WIN32
    return QStringLiteral("kivo.dll");
#else
    return QStringLiteral("libkivo.so");
#endif
}

QStringList KivoLibrary::SearchPaths() {
    const QString dir = ExecutableDir();
    QStringList paths{dir + u'/' + FileName(),
                      QDir::cleanPath(dir + QStringLiteral("/../lib/") + FileName())};
#ifdef KIVO_DEMO_INSTALL_LIBDIR
    const QString libdir =
        QDir::cleanPath(dir + QStringLiteral("/../" KIVO_DEMO_INSTALL_LIBDIR "/") + FileName());
    // With an install directory of "lib" this path equals the second entry, so it is left out
    // rather than tried twice.
    if (!paths.contains(libdir)) paths << libdir;
#endif
    return paths;
}

// Never returns null. After a failed load handle_ stays null, so the next call tries again from
// the start; after a failed lookup the library stays loaded.
void* KivoLibrary::Symbol(const char* name) {
    if (!handle_) {
        if (!explicitPath_.isEmpty()) {
            handle_ = OpenLibrary(explicitPath_);
            // An explicit path that fails to load does not fall back to the search.
            if (!handle_)
                throw DemoError{ErrorCode::FileNotFound,
                                QStringLiteral("File not found: ") + explicitPath_};
            loadedFile_ = explicitPath_;
        } else {
            for (const QString& path : SearchPaths()) {
                // A file that exists but cannot be loaded, such as one for another architecture,
                // is passed over and the next path is tried.
                if (QFileInfo::exists(path) && (handle_ = OpenLibrary(path))) {
                    loadedFile_ = path;
                    break;
                }
            }
#ifndef _WIN32
            // The system's search path; a bare name never means the current directory to dlopen.
            if (!handle_ && (handle_ = dlopen(QFile::encodeName(FileName()).constData(),
                                              RTLD_NOW | RTLD_LOCAL)))
                loadedFile_ = FileName();
#ifdef KIVO_DEMO_LIBRARY_SONAME
            // A system that has the run-time library but not its development link (a
            // distribution's package without the -dev package) holds only the versioned name.
            if (!handle_ && (handle_ = dlopen(KIVO_DEMO_LIBRARY_SONAME, RTLD_NOW | RTLD_LOCAL)))
                loadedFile_ = QStringLiteral(KIVO_DEMO_LIBRARY_SONAME);
#endif
#else
            // LoadLibraryEx with only the system directories: never the current directory.
            if (!handle_ && (handle_ = LoadLibraryExW(
                                 reinterpret_cast<const wchar_t*>(FileName().utf16()), nullptr,
                                 LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS)))
                loadedFile_ = FileName();
#endif
            if (!handle_)
                throw DemoError{ErrorCode::FileNotFound,
                                QStringLiteral("File not found: ") + FileName()};
        }
    }
#ifdef _WIN32
    void* symbol = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    void* symbol = dlsym(handle_, name);
#endif
    if (!symbol)
        throw DemoError{ErrorCode::FunctionNotFound,
                        QStringLiteral("Specified DLL function not found: ") + QLatin1String(name) +
                            QStringLiteral(" in ") + loadedFile_};
    return symbol;
}

// The low byte is the major version and the high byte the minor, as main.cpp prints them: 0x0201
// shows as 1.2.
uint16_t KivoLibrary::DLLVersion() {
    return Resolve(dllVersion_, "DLLVersion")();
}
// The slot's declared type is the only description of the signature; the cast in Resolve checks
// nothing, so it must match the library's export exactly.
void KivoLibrary::SetMyAddress(int32_t address) {
    Resolve(setMyAddress_, "SetMyAddress")(address);
}
int32_t KivoLibrary::SendData(TXDataRecord* data) {
    return Resolve(sendData_, "SendData")(data);
}
int32_t KivoLibrary::GetTXPacket(PacketRecord* packet) {
    return Resolve(getTXPacket_, "GetTXPacket")(packet);
}
int16_t KivoLibrary::RXByteIn(int32_t byte) {
    return Resolve(rxByteIn_, "RXByteIn")(byte);
}
int32_t KivoLibrary::GetRXData(RXDataRecord* data) {
    return Resolve(getRXData_, "GetRXData")(data);
}
int32_t KivoLibrary::GetSPYData(RXDataRecord* data) {
    return Resolve(getSPYData_, "GetSPYData")(data);
}
void KivoLibrary::GetStatistics(StatisticsRecord* statistics) {
    Resolve(getStatistics_, "GetStatistics")(statistics);
}

} // namespace kivo::demo
