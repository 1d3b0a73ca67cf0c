#pragma once

// The rows of images and documents waiting to be sent, each item with a close button.

#include "presentation/chat/composer/composer_style.h"
#include "utils/clipboard_handlers.h"

#include <QHash>
#include <QPixmap>
#include <QScrollArea>

#include <functional>
#include <memory>

// Thumbnails of local pictures, decoded small on a worker and kept per path.
class ComposerThumbnails : public QObject {
    Q_OBJECT
public:
    QPixmap get(const QString &path);

signals:
    void ready(const QString &path);

private:
    QHash<QString, QPixmap> m_done;
    QSet<QString> m_loading;
};

class ImagePreviewBar : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kBarHeight = composer_style::previews::kBarHeight;
    static constexpr int kThumb = composer_style::previews::kThumb;
    ImagePreviewBar(const QStringList &files, ComposerThumbnails *thumbs, std::function<void(int)> onRemove,
                    QWidget *parent = nullptr);
};

class DocumentPreviewBar : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kBarHeight = composer_style::previews::kBarHeight;
    static constexpr int kTileW = composer_style::previews::kTileW;
    static constexpr int kTileH = composer_style::previews::kTileH;
    DocumentPreviewBar(const QList<DocumentFile> &docs, std::function<void(int)> onRemove, QWidget *parent = nullptr);

};
