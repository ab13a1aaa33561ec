// The tests of the program's window run with an application around them.

#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Windows of the tests never show on the user's display (and test discovery has none).
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
