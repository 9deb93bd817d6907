#include <QGuiApplication>
#include <gtest/gtest.h>

// The adapter's pieces use Qt facilities (resources, threads, painting with fonts) that need
// an application object. Offscreen unless told otherwise: the tests need no display, and
// what they draw does not depend on one's scale.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
