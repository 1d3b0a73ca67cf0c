#pragma once

// The images and documents waiting to go out with the next message: the pickers, pasted
// pictures and documents, files dropped from the desktop, and sending them. Every result is
// checked against the conversation it was started for and merged into the lists as they are
// when it arrives.

#include "presentation/chat/composer/composer_services.h"
#include "utils/clipboard_handlers.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

class ComposerAttachments : public QObject {
    Q_OBJECT
public:
    static constexpr int kPickerLimit = 10;

    // `host` parents the file dialogs and shows the notices.
    ComposerAttachments(std::shared_ptr<ComposerServices> services, QWidget *host);

    // The tab's selected conversation (empty without one).
    void setSelected(const QString &conversationId, bool team);
    // The conversation the lists belong to; a change of it empties them.
    void setOwner(const QString &conversationId);

    const QStringList &images() const { return m_images; }
    const QList<DocumentFile> &documents() const { return m_documents; }
    void removeImage(int index);
    void removeDocument(int index);

    void pickImages();
    void pickDocuments();
    void dropFiles(const QStringList &paths);
    // A picture or documents on the clipboard go to the lists; false when it holds neither,
    // so the clipboard's text is the field's.
    QCoro::Task<bool> paste(QString conversationId);

    // Sends the images, then the documents, one by one; what went out leaves the lists and a
    // failure stays with a notice. False when the lists have become another conversation's
    // (or went away) meanwhile, so nothing else of this send may follow.
    QCoro::Task<bool> send(QString conversationId);

signals:
    void changed();

private:
    // Guests may not add images or documents in team conversations; none without a user.
    enum class Gate { none, guestInTeam, allowed };
    Gate gate() const;
    void notice(const QString &text, int ms = 4000);
    void publishImages(const QStringList &images);
    void publishDocuments(const QList<DocumentFile> &docs);

    // The files chosen for one kind of attachment, at most what the limit leaves; the folder is
    // remembered. Empty when nothing may be or was chosen, or the composer went away.
    QCoro::Task<QStringList> chooseFiles(int pending, QString folderKey, QString title, QString filter);
    QCoro::Task<> pickImagesTask();
    QCoro::Task<> pickDocumentsTask();
    QCoro::Task<> pasteImages(QString conversationId);
    QCoro::Task<> pasteDocuments(QString conversationId);
    QCoro::Task<> addDropped(QStringList paths, QString conversationId);
    QString lastUsedDirectory(const QString &key) const;
    QString defaultDocumentsDirectory() const;

    std::shared_ptr<ComposerServices> m_services;
    QWidget *m_host;
    QString m_selected;
    bool m_team = false;
    QString m_owner;
    QStringList m_images;
    QList<DocumentFile> m_documents;
};
