// Where the run-time binding finds the library, and how it fails.
#include "kivolibrary.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace kivo::demo;

class TestBinding : public QObject {
    Q_OBJECT
  private slots:
    void searchOrder();
    void neverTheCurrentDirectory();
    void besideTheExecutable();
    void missingEntryPointNamesIt();
    void cleanupTestCase();

  private:
    QString beside() const { return QCoreApplication::applicationDirPath() + "/libkivo.so"; }
};

void TestBinding::searchOrder() {
    const QString dir = QCoreApplication::applicationDirPath();
    const QStringList paths = KivoLibrary::SearchPaths();
    QVERIFY(paths.size() >= 2);
    QCOMPARE(paths[0], dir + "/libkivo.so");
    QCOMPARE(paths[1], QDir::cleanPath(dir + "/../lib/libkivo.so"));
    for (const QString& p : paths)
        QVERIFY2(QDir::isAbsolutePath(p), qPrintable(p));
}

// A library file in the current directory is never loaded, even when nothing else is found.
void TestBinding::neverTheCurrentDirectory() {
    QFile::remove(beside());
    QTemporaryDir cwd;
    QVERIFY(QFile::copy(QStringLiteral(KIVO_DEMO_TEST_STUB), cwd.filePath("libkivo.so")));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(cwd.path()));
    KivoLibrary library;
    int code = 0;
    try {
        library.DLLVersion();
    } catch (const DemoError& error) {
        code = error.code;
        if (code == ErrorCode::FileNotFound)
            QCOMPARE(error.description, QStringLiteral("File not found: libkivo.so"));
    }
    QDir::setCurrent(previous);
    // Either nothing was found, or an installed library on the system path was loaded; the stub
    // in the current directory, which lacks DLLVersion, never.
    QVERIFY2(code != ErrorCode::FunctionNotFound, qPrintable(library.loadedFile()));
    QVERIFY(!library.loadedFile().startsWith(cwd.path()));
}

void TestBinding::besideTheExecutable() {
    QFile::remove(beside());
    QVERIFY(QFile::copy(QStringLiteral(KIVO_DEMO_TEST_LIBRARY), beside()));
    KivoLibrary library;
    QCOMPARE(library.DLLVersion(), uint16_t(0x0001));
    QCOMPARE(library.loadedFile(), beside());
    StatisticsRecord s{};
    library.GetStatistics(&s);
    QCOMPARE(s.TotalPackets, 0);
}

void TestBinding::missingEntryPointNamesIt() {
    KivoLibrary library(QStringLiteral(KIVO_DEMO_TEST_STUB));
    try {
        library.SetMyAddress(1);
        QFAIL("the stub has no SetMyAddress");
    } catch (const DemoError& error) {
        QCOMPARE(error.code, ErrorCode::FunctionNotFound);
        QCOMPARE(error.description,
                 "Specified DLL function not found: SetMyAddress in " KIVO_DEMO_TEST_STUB);
    }
}

void TestBinding::cleanupTestCase() {
    QFile::remove(beside());
}

QTEST_GUILESS_MAIN(TestBinding)
#include "test_binding.moc"
