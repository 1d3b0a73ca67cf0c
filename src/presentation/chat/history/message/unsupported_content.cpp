#include "presentation/chat/history/message/unsupported_content.h"

#include "presentation/chat/history/history_style.h"
#include "ui/theme.h"

UnsupportedContent::UnsupportedContent(const QString &label, bool own, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(label);
    setFont(theme::font(kFontSize));
    // Both roles: the label draws with Text where its parent's background role is Base.
    const QColor text = theme::argb(own ? history_style::kOwnText : history_style::kOtherText);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    setPalette(pal);
}

#include "moc_unsupported_content.cpp"
