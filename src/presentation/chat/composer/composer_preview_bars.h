#pragma once

// The rows of images and documents waiting to be sent, each item with a close button.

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
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

public:
    ~ComposerThumbnails() override { *m_alive = false; }
};

class ImagePreviewBar : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 97;
    static constexpr int kThumb = 70;
    ImagePreviewBar(const QStringList &files, ComposerThumbnails *thumbs, std::function<void(int)> onRemove,
                    QWidget *parent = nullptr);
};

class DocumentPreviewBar : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int kBarHeight = 97;
    static constexpr int kTileW = 200;
    static constexpr int kTileH = 70;
    DocumentPreviewBar(const QList<DocumentFile> &docs, std::function<void(int)> onRemove, QWidget *parent = nullptr);

    static QRgb colorFor(DocumentType type);
};
