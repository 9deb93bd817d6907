#include <QCoreApplication>
#include <gtest/gtest.h>

// The adapter's pieces use Qt facilities (resources, threads) that need an application object.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
