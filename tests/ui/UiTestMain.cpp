// The window's QML tests: each test file gets a fresh store (the real one, with fake engines the
// tests write) and TestSupport for files, environment and start-up arguments. Every per-user folder
// is moved into a scratch folder, so no test touches the user's files.
#include "store/AppStore.h"
#include "support/FakeEngine.h"
#include "ui/StartupModels.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSet>
#include <QTest>
#include <QUrl>
#include <QVariantMap>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

#include <cstdlib>
#include <memory>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Vellomar_StorePlugin)
Q_IMPORT_QML_PLUGIN(Vellomar_UiPlugin)
Q_IMPORT_QML_PLUGIN(Vellomar_PlateViewPlugin)

namespace {

std::filesystem::path& scratchRoot()
{
    static std::filesystem::path root;
    return root;
}

class TestSupport : public QObject {
    Q_OBJECT
public:
    // A fresh, empty folder under the scratch root.
    Q_INVOKABLE QString folder(const QString& name)
    {
        const std::filesystem::path path = scratchRoot() / (name.toStdString() + "-" + std::to_string(++folders_));
        std::filesystem::create_directories(path);
        return QString::fromStdString(path.string());
    }
    // A box-shaped ASCII STL of x × y × z mm; returns its file URL.
    Q_INVOKABLE QUrl box(const QString& folder, const QString& name, double x, double y, double z)
    {
        const auto path = std::filesystem::path(folder.toStdString()) / name.toStdString();
        vellomar::testing::writeBox(path, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
        return QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }
    // A fake engine in `folder`; options: layers, sleep (seconds), exitCode, writeOutput. Returns
    // its path.
    Q_INVOKABLE QString engine(const QString& folder, const QVariantMap& options)
    {
        vellomar::testing::FakeEngine fake;
        fake.layers = options.value(QStringLiteral("layers"), 2).toInt();
        fake.sleepBefore = options.value(QStringLiteral("sleep"), 0).toDouble();
        fake.exitCode = options.value(QStringLiteral("exitCode"), 0).toInt();
        fake.writeOutput = options.value(QStringLiteral("writeOutput"), true).toBool();
        const auto path = vellomar::testing::writeFakeEngine(std::filesystem::path(folder.toStdString()), fake);
        return QString::fromStdString(path.string());
    }
    Q_INVOKABLE void setEnv(const QString& name, const QString& value)
    {
        ::setenv(name.toUtf8().constData(), value.toUtf8().constData(), 1);
    }
    Q_INVOKABLE void unsetEnv(const QString& name) { ::unsetenv(name.toUtf8().constData()); }
    Q_INVOKABLE bool exists(const QString& path) { return QFileInfo::exists(path); }
    Q_INVOKABLE void remove(const QString& path) { QFile::remove(path); }
    Q_INVOKABLE int argumentCount(const QString& engineFolder)
    {
        QFile file(QDir(engineFolder).filePath(QStringLiteral("arguments")));
        return file.open(QIODevice::ReadOnly) ? 1 : 0;
    }
    // A key press and release sent to `window` (TestCase's own key functions reach only the test's
    // window).
    Q_INVOKABLE void key(QObject* window, int key, int modifiers)
    {
        if (auto* target = qobject_cast<QWindow*>(window)) {
            QTest::keyClick(target, static_cast<Qt::Key>(key), static_cast<Qt::KeyboardModifiers>(modifiers));
        }
    }
    // Types `text` into whatever has the keyboard focus in `window`.
    Q_INVOKABLE void type(QObject* window, const QString& text)
    {
        if (auto* target = qobject_cast<QWindow*>(window))
            for (const QChar character : text)
                QTest::keyClick(target, character.toLatin1());
    }
    // The first object named `name` under `root`, through object children, child items and a
    // window's content item (Repeater delegates and popups included); null when there is none.
    Q_INVOKABLE QObject* find(QObject* root, const QString& name)
    {
        QList<QObject*> pending{root};
        QSet<QObject*> seen;
        while (!pending.isEmpty()) {
            QObject* object = pending.takeFirst();
            if (!object || seen.contains(object))
                continue;
            seen.insert(object);
            if (object != root && object->objectName() == name)
                return object;
            pending.append(object->children());
            if (auto* item = qobject_cast<QQuickItem*>(object))
                for (QQuickItem* child : item->childItems())
                    pending.append(child);
            if (auto* window = qobject_cast<QQuickWindow*>(object))
                pending.append(window->contentItem());
        }
        return nullptr;
    }
    // Saves what `window` shows as a PNG file (for looking at the window while working on it).
    Q_INVOKABLE bool grab(QObject* window, const QString& path)
    {
        auto* target = qobject_cast<QQuickWindow*>(window);
        return target && target->grabWindow().save(path);
    }
    // The start-up path of the window with these process arguments (without the program).
    Q_INVOKABLE void startup(const QStringList& arguments)
    {
        std::vector<std::string> raw;
        for (const QString& argument : arguments)
            raw.push_back(argument.toStdString());
        vellomar::openStartupModels(*vellomar::AppStore::qmlInstance(), raw);
    }

private:
    int folders_ = 0;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void applicationAvailable() { QQuickStyle::setStyle(QStringLiteral("Basic")); }
    void qmlEngineAvailable(QQmlEngine* engine)
    {
        // One store per test file, made before its engine first reads the singleton.
        vellomar::AppStore::setQmlInstance(nullptr);
        store_ = std::make_unique<vellomar::AppStore>();
        vellomar::AppStore::setQmlInstance(store_.get());
        engine->addImportPath(QStringLiteral("qrc:/")); // where the linked-in modules keep their qmldir
        engine->rootContext()->setContextProperty(QStringLiteral("TestSupport"), &support_);
    }
    void cleanupTestCase()
    {
        std::error_code ignored;
        std::filesystem::remove_all(scratchRoot(), ignored);
    }

private:
    TestSupport support_;
    std::unique_ptr<vellomar::AppStore> store_;
};

// Runs before QGuiApplication exists: the per-user folders go to the scratch folder.
struct ScratchEnvironment {
    ScratchEnvironment()
    {
        std::string root = (std::filesystem::temp_directory_path() / "vellomar-ui-test-XXXXXX").string();
        if (::mkdtemp(root.data()))
            scratchRoot() = root;
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "HOME"}) {
            const std::filesystem::path folder = scratchRoot() / name;
            std::filesystem::create_directories(folder);
            ::setenv(name, folder.c_str(), 1);
        }
        ::unsetenv("VELLOMAR_ENGINE");
        ::unsetenv("VELLOMAR_LAYER");
        ::setenv("LC_ALL", "en_US.UTF-8", 1);
    }
} scratchEnvironment;

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(vellomar_ui, Setup)

#include "UiTestMain.moc"
