// The engine tests run their coroutines and child processes on a real Qt event loop.
//
// Started as "engine_tests --host-engine EXECUTABLE" the program only runs that engine through an
// EngineRunner and waits: a stand-in application that a test can kill.
#include "engine/EngineRunner.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--host-engine") == 0) {
        vellomar::EngineRunner runner;
        auto run = runner.run(argv[2], {}, "/dev/null", [](const QString&) {});
        return application.exec();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
