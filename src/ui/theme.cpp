#include "ui/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace theme {

QString fontFamily()
{
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const QString &f : fontFamilies())
            if (installed.contains(f, Qt::CaseInsensitive))
                return f;
        return QGuiApplication::font().family();
    }();
    return family;
}

} // namespace theme
