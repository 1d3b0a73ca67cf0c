/*
 * Shows a fixed label as plain text, in white on the user's own messages and in black on others.
 */
#include "unsupported_content.h"

#include "ui/theme.h"

UnsupportedContent::UnsupportedContent(const QString &label, bool own, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(label);
    setFont(theme::font(kFontSize));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, own ? Qt::white : Qt::black);
    setPalette(pal);
}

#include "moc_unsupported_content.cpp"
