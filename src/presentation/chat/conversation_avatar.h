#pragma once

// A square picture with rounded corners: the media path completed by fullUrl, or the default
// asset while there is none (or it cannot be loaded).

#include <QImage>
#include <QString>
#include <QWidget>

class ConversationAvatar : public QWidget {
    Q_OBJECT
public:
    ConversationAvatar(int size, int radius, QWidget *parent = nullptr);
    void setPath(const QString &path);
    const QString &path() const { return m_path; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int m_radius;
    QString m_path;
    QImage m_image;
};
