#pragma once

// The document card of file messages (custom "doc" attachments and plain IM files):
// icon by extension, name, type and size; a click saves the file where the user chooses, the
// card showing how far the download is meanwhile.

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/composer/composer_glyphs.h"
#include "ui/theme.h"

#include <im_types.h>

#include <QWidget>

#include <functional>

class FileMessageContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinWidth = 200;
    static constexpr int kMaxWidth = 280;
    static constexpr int kPadding = 12;
    static constexpr int kRadius = 8;
    static constexpr int kTile = 44;
    static constexpr int kTileRadius = 6;
    static constexpr int kHoverTile = 28;
    static constexpr int kProgressHeight = 3;
    static constexpr quint32 kBackground = history_style::kFileBox;
    static constexpr quint32 kOutline = history_style::kFileBorder;
    static constexpr quint32 kNameColour = history_style::kFileName;
    static constexpr quint32 kMetaColour = history_style::kMeta;
    static constexpr quint32 kHoverColour = theme::kAccent;

    // url empty: the message's IM file attachment.
    FileMessageContent(const im::Message &m, QString url, QString name, qint64 size, QWidget *parent = nullptr);

    static QString sizeLabel(qint64 size);
    static QString typeLabel(const QString &name);
    static quint32 tileColour(const QString &name);
    // The tile's icon by extension, the same as the composer's document tiles.
    static ComposerGlyph glyphFor(const QString &name);

    // The meta line while a download runs: "下载中 45%", or the bytes so far without a total.
    static QString progressLabel(qint64 received, qint64 total);

    const QString &url() const { return m_url; }
    bool isDownloading() const { return m_downloading; }
    const QString &name() const { return m_name; }
    bool isHovering() const { return m_hover; }

    // Where the save dialog is asked; tests replace it. Empty answer: cancelled.
    static std::function<QString(QWidget *parent, const QString &title, const QString &suggested)> &saveDialog();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void downloadProgressed(qint64 received, qint64 total);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void save();

    QString m_url;
    QString m_name;
    qint64 m_size = 0;
    bool m_hover = false;
    bool m_downloading = false;
    qint64 m_received = 0;
    qint64 m_total = -1;
};
