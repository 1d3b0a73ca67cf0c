/*
 * Resolves the preference lists against the installed fonts and puts the result into the
 * application font. textFamilies extends what fontFamily found, and both keep their answer in a
 * function static, so fonts installed later go unnoticed until a restart.
 */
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
        // With no preferred family installed, the application font's own family is used.
        return QGuiApplication::font().family();
    }();
    return family;
}

QStringList textFamilies()
{
    static const QStringList families = [] {
        QStringList out{fontFamily()};
        const QStringList installed = QFontDatabase::families();
        for (const QString &f : emojiFontFamilies())
            if (installed.contains(f, Qt::CaseInsensitive)) {
                out << f;
                break;
            }
        return out;
    }();
    return families;
}

void applyTextFamilies()
{
    QFont f = QGuiApplication::font();
    f.setFamilies(textFamilies());
    QGuiApplication::setFont(f);
}

} // namespace theme
