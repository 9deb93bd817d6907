#include "fake_app.h"
#include "trace.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Some tests use Qt facilities (QJSEngine) that need an application object. The
// process's notification trace is on for every test, as with "--notify-trace=".
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const auto path = dir.filePath(QStringLiteral("trace.jsonl")).toStdString();
    quillmere::trace::process_sink().open_once({"quillmere-desktop", "--notify-trace=" + path});
    quillmere::testing::set_trace_file(path);
    return RUN_ALL_TESTS();
}
