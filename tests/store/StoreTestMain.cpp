// The store tests run on a real Qt event loop, with every per-user folder (preferences, caches,
// application support, home) moved into a scratch folder so no test touches the user's files.
#include "StoreTestSupport.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    std::string root = (std::filesystem::temp_directory_path() / "vellomar-store-test-XXXXXX").string();
    if (!::mkdtemp(root.data()))
        return 3;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"}) {
        const std::filesystem::path folder = std::filesystem::path(root) / name;
        std::filesystem::create_directories(folder);
        ::setenv(name, folder.c_str(), 1);
    }
    ::unsetenv("VELLOMAR_ENGINE");
    ::unsetenv("VELLOMAR_LAYER");
    vellomar::testing::scratchRoot() = root;

    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vellomar"));
    QCoreApplication::setApplicationName(QStringLiteral("Vellomar Slicer Tests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();

    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return result;
}
