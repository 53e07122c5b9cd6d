// SPDX-License-Identifier: MIT
#include <QApplication>

#include <gtest/gtest.h>

// The sanitizers read their defaults from these when the checking build links them in: a
// finding ends the process with a failure, leaks included, so the test fails at exit.
extern "C" const char *__asan_default_options() {
    return "detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1";
}
extern "C" const char *__ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}

// The window's tests share one application object on the offscreen platform, as the program
// has one.
int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
