#include "presentation/chat/history/message/unsupported_content.h"

#include "presentation/chat/history/message/message_format.h"
#include "ui/theme.h"

UnsupportedContent::UnsupportedContent(const QString &label, bool own, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setText(label);
    setFont(theme::font(kFontSize));
    // A style sheet, not the palette: the bubble's own style sheet would override a palette colour.
    setStyleSheet(message_format::labelStyle(own ? QColor(Qt::white) : QColor(Qt::black), std::nullopt));
}

#include "moc_unsupported_content.cpp"
