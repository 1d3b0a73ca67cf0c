#pragma once

// The suites of a folder are linked into a few executables instead of one each. Every suite
// registers itself under its source file's name, and ctest runs one suite per process as
// `<executable> <file name> [Qt Test arguments]`, so each keeps its cases, its name in the
// ctest output and a process of its own.

#include <QTest>

namespace test_main {

enum class AppKind { gui, guiless };

using SuiteRun = int (*)(int argc, char **argv);

// Adds a suite to the file's list (a file may hold several; they run in declaration order).
bool registerSuite(const char *sourceFile, AppKind kind, SuiteRun run);

// The executables' main: builds the application object the file's suites need and runs them.
int run(int argc, char **argv);

} // namespace test_main

#define PEXO_TEST_SUITE_IMPL(TestObject, kind)                                                       \
    namespace {                                                                                   \
    int pexoRunSuite_##TestObject(int argc, char **argv)                                          \
    {                                                                                             \
        TestObject tc;                                                                            \
        return QTest::qExec(&tc, argc, argv);                                                     \
    }                                                                                             \
    [[maybe_unused]] const bool pexoSuiteRegistered_##TestObject =                                \
        test_main::registerSuite(__FILE__, kind, &pexoRunSuite_##TestObject);                     \
    }

// In place of QTEST_MAIN (a QApplication) and QTEST_GUILESS_MAIN (a QCoreApplication).
#define PEXO_TEST_MAIN(TestObject) PEXO_TEST_SUITE_IMPL(TestObject, test_main::AppKind::gui)
#define PEXO_TEST_GUILESS_MAIN(TestObject) PEXO_TEST_SUITE_IMPL(TestObject, test_main::AppKind::guiless)
