/*
 * Loads Qt's own translations for a fixed Chinese locale and installs them into the running
 * application. The application object must exist first, and it owns the translator.
 */
#include "ui/toolkit_texts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui {

QLocale clientLocale()
{
    return QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China);
}

bool useToolkitTexts()
{
    auto *app = QCoreApplication::instance();
    if (!app)
        return false;
    static const char *kName = "toolkitTexts";
    // The named child marks an earlier success, so a repeated call installs nothing twice.
    if (app->findChild<QTranslator *>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
        return true;
    auto *translator = new QTranslator(app);
    translator->setObjectName(QLatin1String(kName));
    // "qt" names the Qt modules' catalogues together (qtbase and the others).
    if (!translator->load(clientLocale(), QStringLiteral("qt"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qWarning().noquote() << "Qt's own translations for" << clientLocale().name() << "are not installed";
        // Deleting it removes that mark too, so a later call tries the load again.
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace ui
