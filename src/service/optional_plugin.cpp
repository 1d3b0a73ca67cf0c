/*
 * Finds a plug-in library by its base name, beside the executable or in a plugins folder, and gets
 * its root object. load() remembers the outcome for each name, while loadAhead() only maps a
 * library and leaves that table alone. Both go through the same folders and file names in the same
 * order. The table has no lock, so calls to load() belong on one thread.
 */
#include "service/optional_plugin.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLibrary>
#include <QPluginLoader>

namespace optional_plugin {
namespace {

QStringList searchDirs()
{
    const QString app = QCoreApplication::applicationDirPath();
    QStringList dirs{app, QDir(app).filePath(QStringLiteral("plugins"))};
#ifdef PEXO_PLUGIN_BUILD_DIR
    // Tests and benchmarks run from their own folders of the build tree.
    dirs << QStringLiteral(PEXO_PLUGIN_BUILD_DIR);
#endif
    return dirs;
}

QStringList fileNames(const QString &baseName)
{
    // All three forms are tried whatever the platform; the callers skip those that do not exist on
    // disk.
    return {QStringLiteral("lib%1.so").arg(baseName), QStringLiteral("%1.dll").arg(baseName),
            QStringLiteral("lib%1.dll").arg(baseName)};
}

} // namespace

void loadAhead(const QString &baseName)
{
    for (const QString &dir : searchDirs()) {
        for (const QString &file : fileNames(baseName)) {
            const QString path = QDir(dir).filePath(file);
            if (!QFileInfo::exists(path))
                continue;
            // Kept mapped for the run: the library store of Qt then has it for the loader.
            QLibrary library(path);
            library.setLoadHints(QLibrary::PreventUnloadHint);
            if (library.load())
                return;
        }
    }
}

QObject *load(const QString &baseName, QString *why)
{
    struct Loaded {
        QObject *root = nullptr;
        QString why;
    };
    // Failures are kept too: a second call for the same name answers the first reason without
    // searching the disk again.
    static QHash<QString, Loaded> loaded;
    if (auto it = loaded.constFind(baseName); it != loaded.constEnd()) {
        if (why)
            *why = it->why;
        return it->root;
    }
    Loaded result;
    QStringList tried;
    const QStringList files = fileNames(baseName);
    for (const QString &dir : searchDirs()) {
        for (const QString &file : files) {
            const QString path = QDir(dir).filePath(file);
            if (!QFileInfo::exists(path))
                continue;
            QPluginLoader loader(path);
            // The loader going out of scope does not unload the library, so root stays valid after
            // the return.
            if (QObject *root = loader.instance()) {
                result.root = root;
                loaded.insert(baseName, result);
                return root;
            }
            tried << loader.errorString();
        }
    }
    result.why = tried.isEmpty() ? QStringLiteral("%1 not found in %2").arg(baseName, searchDirs().join(QStringLiteral(", ")))
                                 : tried.join(QStringLiteral("; "));
    loaded.insert(baseName, result);
    if (why)
        *why = result.why;
    return nullptr;
}

} // namespace optional_plugin
