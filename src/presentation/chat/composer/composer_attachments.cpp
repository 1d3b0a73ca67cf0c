/*
 * Holds the images and documents waiting to be sent with a message, and fills them from the file
 * dialogs, the clipboard and dropped files. Additions share one path: check the gate, do the slow
 * work, confirm that the object still exists and the same conversation is selected, then append to
 * the current list and emit changed(). Sending takes a snapshot of both lists and afterwards
 * removes what went out, leaving failures in place for another try. The owner must keep
 * setSelected() and setOwner() up to date, because late results are judged against them.
 */
#include "presentation/chat/composer/composer_attachments.h"

#include "api/nim/nim_file_message_sender.h"
#include "ui/notice.h"
#include "utils/bloc.h"
#include "utils/image_processor.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

#include <exception>
#include <functional>

namespace {
constexpr int kProcessingNoticeMs = 1000;
// The two pickers store their folders under separate keys, so the image dialog and the document
// dialog reopen where each was last used.
const QString kImageKey = QStringLiteral("last_image_directory");
const QString kDocumentKey = QStringLiteral("last_document_directory");

void log(const QString &line) { qDebug().noquote() << line; }

QString imageFilter()
{
    return QStringLiteral("图片 (*.jpg *.jpeg *.png *.webp *.gif *.bmp *.heic *.heif *.tiff *.tif)");
}

QString documentFilter()
{
    return QStringLiteral("文档 (*.txt *.md *.rtf *.doc *.docx *.wps *.xls *.xlsx *.et *.ppt *.pptx *.dps *.pdf *.csv)");
}

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }

// One attachment's send: whether the IM service took it, and a failure's reason when it has
// one the user may read (the server's message). A failure is logged, never thrown.
struct Sent {
    bool ok = false;
    QString reason;
};

// Turns the two ways a send can fail, an error code and an exception, into one Sent value, so the
// loops in send() can go on to the next file. The callable is taken by value and lives in the
// coroutine's frame until the send has finished.
QCoro::Task<Sent> sent(std::function<QCoro::Task<im::Result<im::SendResult>>()> send, QString errorPrefix)
{
    try {
        const im::Result<im::SendResult> r = co_await send();
        // Both codes count as accepted. Any other code is logged and falls through to the last
        // return, a failure without a reason for the user.
        if (r.code == 0 || r.code == 200)
            co_return Sent{true, {}};
        log(errorPrefix + QStringLiteral("code ") + QString::number(r.code));
    } catch (const NimServiceException &e) {
        // This handler must stay ahead of the std::exception one. NimServiceException is itself a
        // std::exception, so in the other order its reason() would be lost.
        log(errorPrefix + what(e));
        co_return Sent{false, e.reason()};
    } catch (const std::exception &e) {
        log(errorPrefix + what(e));
    }
    co_return Sent{};
}
} // namespace

// The host is the QObject parent, so it destroys this object with itself. It is also the widget
// that notices and file dialogs are attached to.
ComposerAttachments::ComposerAttachments(std::shared_ptr<ComposerServices> services, QWidget *host)
    : QObject(host), m_services(std::move(services)), m_host(host)
{
}

// Records the selection without touching the lists. Running tasks compare m_selected with the
// conversation they started for, so changing it is what makes their late results be dropped.
void ComposerAttachments::setSelected(const QString &conversationId, bool team)
{
    m_selected = conversationId;
    m_team = team;
}

// Hands the lists to another conversation and empties them; pending files don't follow the user
// from chat to chat. Calling it again with the same id clears them too.
void ComposerAttachments::setOwner(const QString &conversationId)
{
    m_owner = conversationId;
    m_images.clear();
    m_documents.clear();
    emit changed();
}

// Decides whether attachments may be added. Without services or a signed-in user the answer is
// none, which callers treat silently. A guest is refused in a team chat but allowed elsewhere. The
// role is asked for on each call, so a change of user takes effect at the next attempt.
ComposerAttachments::Gate ComposerAttachments::gate() const
{
    const auto user = m_services && m_services->currentUser ? m_services->currentUser() : std::nullopt;
    if (!user)
        return Gate::none;
    if (user->role == UserRole::guest && m_team)
        return Gate::guestInTeam;
    return Gate::allowed;
}

void ComposerAttachments::notice(const QString &text, int ms) { utils::showNotice(m_host, text, utils::NoticeKind::normal, ms); }

// Replaces the whole list and then signals, so listeners already see the new content. Changes to
// the images go through here, apart from the clearing in setOwner().
void ComposerAttachments::publishImages(const QStringList &images)
{
    m_images = images;
    emit changed();
}

void ComposerAttachments::publishDocuments(const QList<DocumentFile> &docs)
{
    m_documents = docs;
    emit changed();
}

void ComposerAttachments::removeImage(int index)
{
    // Ignores an index outside the list, such as one from a preview that has since been rebuilt
    // shorter.
    if (index < 0 || index >= m_images.size())
        return;
    QStringList next = m_images;
    next.removeAt(index);
    publishImages(next);
}

void ComposerAttachments::removeDocument(int index)
{
    if (index < 0 || index >= m_documents.size())
        return;
    QList<DocumentFile> next = m_documents;
    next.removeAt(index);
    publishDocuments(next);
}

// Sends the files one at a time, images before documents, so they go out in list order. Returns
// false when this object has gone or the conversation has changed, and the caller should then
// leave the composer's state alone. True means the run was completed, not that everything was
// sent: failed files stay in the lists and are reported in a notice.
QCoro::Task<bool> ComposerAttachments::send(QString conversationId)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    auto services = m_services;
    // Copies, because the user can add or remove attachments while the sends are awaited, and the
    // loops must not walk a list that changes under them.
    const QStringList images = m_images;
    const QList<DocumentFile> docs = m_documents;
    QStringList sentImages;
    QList<DocumentFile> sentDocs;
    int failed = 0;
    QString reason; // the first failure's that has one

    for (const QString &image : images) {
        const Sent s = co_await sent([&] { return services->sendImage(conversationId, image); },
                                     QStringLiteral("Send image error: "));
        if (!alive)
            co_return false;
        // The increment is never zero, so every failure is counted, while the reason is taken from
        // the first failure that has one. Reasons "", "too large", "denied" give a count of 3 and
        // the text "too large".
        if (s.ok)
            sentImages << image;
        else if (++failed && reason.isEmpty())
            reason = s.reason;
    }
    for (const DocumentFile &doc : docs) {
        const Sent s = co_await sent([&] { return services->sendFile(conversationId, doc.file); },
                                     QStringLiteral("Send document error: "));
        if (!alive)
            co_return false;
        if (s.ok)
            sentDocs << doc;
        else if (++failed && reason.isEmpty())
            reason = s.reason;
    }

    // The lists now belong to another conversation when the user switched meanwhile.
    if (m_selected != conversationId || m_owner != conversationId)
        co_return false;
    // Takes the sent entries out of the list as it is now, so files added meanwhile stay. With a,
    // b and c pending and b failing, a and c are removed and b remains. removeOne drops one copy
    // per send, which keeps the count right when a path is listed twice, and does nothing if the
    // user has already removed it.
    if (!sentImages.isEmpty()) {
        QStringList next = m_images;
        for (const QString &s : std::as_const(sentImages))
            next.removeOne(s);
        publishImages(next);
    }
    if (!sentDocs.isEmpty()) {
        QList<DocumentFile> next = m_documents;
        for (const DocumentFile &d : std::as_const(sentDocs))
            next.removeOne(d);
        publishDocuments(next);
    }
    if (failed > 0)
        notice(QString::number(failed) + QStringLiteral(" 个附件发送失败，已保留，可重新发送")
               + (reason.isEmpty() ? QString() : QStringLiteral("（") + reason + QStringLiteral("）")));
    co_return true;
}

// Falls back step by step: Documents under USERPROFILE, the downloads folder, then the home
// directory, which needs no service and ends the search.
QString ComposerAttachments::defaultDocumentsDirectory() const
{
    // Only a folder that exists: the dialog would take a missing one's name as the file name.
    const auto profile = m_services && m_services->environment ? m_services->environment(QStringLiteral("USERPROFILE"))
                                                                : std::nullopt;
    if (profile && !profile->isEmpty()) {
        const QString documents = QDir(*profile).filePath(QStringLiteral("Documents"));
        if (QFileInfo(documents).isDir())
            return documents;
    }
    try {
        const QString downloads = m_services && m_services->downloadsFolder ? m_services->downloadsFolder() : QString();
        if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
            return downloads;
    } catch (const std::exception &e) {
        log(QStringLiteral("Failed to get downloads directory: ") + what(e));
    }
    return QDir::homePath();
}

// Without a getString callback, or when the saved folder no longer exists, the default folder is
// used.
QString ComposerAttachments::lastUsedDirectory(const QString &key) const
{
    const auto stored = m_services && m_services->getString ? m_services->getString(key) : std::nullopt;
    if (stored && !stored->isEmpty() && QFileInfo(*stored).isDir())
        return *stored;
    return defaultDocumentsDirectory();
}

// Returns before the dialog opens or finishes. The guard is copied into the lambda and tested
// before the task is entered, since the task touches members from its first line.
void ComposerAttachments::pickImages()
{
    utils::fireAndForget("ComposerAttachments", [this, alive = utils::guard(this)]() -> QCoro::Task<> {
        if (alive)
            co_await pickImagesTask();
    });
}

void ComposerAttachments::pickDocuments()
{
    utils::fireAndForget("ComposerAttachments", [this, alive = utils::guard(this)]() -> QCoro::Task<> {
        if (alive)
            co_await pickDocumentsTask();
    });
}

// Returns the files to add, or an empty list when picking is refused, cancelled or overtaken by
// the object's destruction. The pending count is the caller's own list, so images and documents
// are limited separately.
QCoro::Task<QStringList> ComposerAttachments::chooseFiles(int pending, QString folderKey, QString title, QString filter)
{
    if (gate() != Gate::allowed || m_selected.isEmpty())
        co_return QStringList();
    if (pending >= kPickerLimit) {
        notice(QStringLiteral("最多只能选择10个文件"));
        co_return QStringList();
    }
    const utils::LifetimeGuard alive = utils::guard(this);
    // The gate has passed, so m_services isn't null. The copy keeps the services alive if this
    // object is destroyed while the dialog is open.
    auto services = m_services;
    const QString folder = lastUsedDirectory(folderKey);
    const int remaining = kPickerLimit - pending;
    const QString caption = title + QStringLiteral("（最多") + QString::number(remaining) + QStringLiteral("个）");
    // The dialog runs its own event loop: this composer may be gone when it returns.
    const QStringList chosen = services->openFiles ? services->openFiles(m_host, caption, filter, folder) : QStringList();
    if (!alive || chosen.isEmpty())
        co_return QStringList();
    // The dialog itself isn't told the limit except in its caption, so the surplus is cut here.
    // With 8 of 10 places taken, a choice of 4 files keeps the first 2. At least one remains,
    // which first() below relies on.
    const QStringList kept = chosen.mid(0, remaining);
    if (services->setString)
        co_await services->setString(folderKey, QFileInfo(kept.first()).absolutePath());
    if (!alive)
        co_return QStringList();
    co_return kept;
}

// Holds the batch back until the last image is ready, then adds it in the order chosen. The object
// can be destroyed during any of the awaits, so the guard is tested after them before a member is
// used.
QCoro::Task<> ComposerAttachments::pickImagesTask()
{
    const QString conversationId = m_selected;
    const utils::LifetimeGuard alive = utils::guard(this);
    try {
        const int pending = int(m_images.size());
        const QString title = QStringLiteral("选择图片");
        const QString filter = imageFilter();
        const QStringList kept = co_await chooseFiles(pending, kImageKey, title, filter);
        if (kept.isEmpty() || !alive)
            co_return;
        QStringList collected;
        for (const QString &file : kept) {
            QString use = file;
            const bool needed = co_await ImageProcessor::needsProcessing(file);
            if (!alive)
                co_return;
            if (needed) {
                notice(QStringLiteral("正在处理图片 ") + utils::isolatedName(QFileInfo(file).fileName()) + QStringLiteral("..."), kProcessingNoticeMs);
                const ProcessResult r = co_await ImageProcessor::processImage(file);
                if (!alive)
                    co_return;
                // When conversion fails, the original file is added instead, and the failure shows
                // up in the log alone.
                if (r.success && r.file)
                    use = *r.file;
                else
                    log(QStringLiteral("图片处理失败，使用原文件: ") + r.error.value_or(QString()));
            }
            collected << use;
        }
        // Results for a conversation the user has left are dropped.
        if (collected.isEmpty() || m_selected != conversationId)
            co_return;
        // Appends to the list as it stands now; a copy taken before the dialog would bring back
        // images the user removed during processing.
        publishImages(m_images + collected);
    } catch (const std::exception &e) {
        log(QStringLiteral("Add images to preview error: ") + what(e));
        if (alive)
            notice(QStringLiteral("添加图片失败，请重试"));
    }
}

// The list entry is built from the file's name and size on disk; the contents aren't read here.
QCoro::Task<> ComposerAttachments::pickDocumentsTask()
{
    const QString conversationId = m_selected;
    const utils::LifetimeGuard alive = utils::guard(this);
    try {
        const int pending = int(m_documents.size());
        const QString title = QStringLiteral("选择文档");
        const QString filter = documentFilter();
        const QStringList kept = co_await chooseFiles(pending, kDocumentKey, title, filter);
        if (kept.isEmpty() || !alive)
            co_return;
        QList<DocumentFile> collected;
        for (const QString &file : kept) {
            const QFileInfo info(file);
            DocumentFile d;
            d.file = file;
            d.name = info.fileName();
            d.size = info.size();
            d.extension = attachment_kinds::extensionOf(d.name);
            collected << d;
        }
        if (collected.isEmpty() || m_selected != conversationId)
            co_return;
        publishDocuments(m_documents + collected);
    } catch (const std::exception &e) {
        log(QStringLiteral("Add documents to preview error: ") + what(e));
        if (alive)
            notice(QStringLiteral("添加文件失败，请重试"));
    }
}

// The result tells the caller whether the paste has been dealt with. False means the clipboard
// held neither an image nor a document, leaving the text to the caller. True is also returned when
// this object has gone, or when the attachment was refused, so that no text paste follows.
QCoro::Task<bool> ComposerAttachments::paste(QString conversationId)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    const bool image = co_await ClipboardImageHandler::hasClipboardImage();
    if (!alive)
        co_return true;
    if (image) {
        co_await pasteImages(conversationId);
        co_return true;
    }
    const bool document = co_await ClipboardDocumentHandler::hasClipboardDocument();
    if (!alive)
        co_return true;
    if (document) {
        co_await pasteDocuments(conversationId);
        co_return true;
    }
    co_return false;
}

QCoro::Task<> ComposerAttachments::pasteImages(QString conversationId)
{
    const Gate allowed = gate();
    if (allowed == Gate::none)
        co_return;
    if (allowed == Gate::guestInTeam) {
        notice(QStringLiteral("游客不能在群聊中发送图片"));
        co_return;
    }
    const utils::LifetimeGuard alive = utils::guard(this);
    // Covers the clipboard read and the merge. The notice in the handler needs the guard as well,
    // since the failure may arrive after this object has been destroyed.
    try {
        const QStringList files = co_await ClipboardImageHandler::readClipboardImages();
        if (!alive)
            co_return;
        if (files.isEmpty()) {
            notice(QStringLiteral("无法读取剪贴板图片"));
            co_return;
        }
        if (m_selected != conversationId)
            co_return;
        publishImages(m_images + files);
    } catch (const std::exception &e) {
        log(QStringLiteral("Image paste error: ") + what(e));
        if (alive)
            notice(QStringLiteral("粘贴图片失败"));
    }
}

QCoro::Task<> ComposerAttachments::pasteDocuments(QString conversationId)
{
    const Gate allowed = gate();
    if (allowed == Gate::none)
        co_return;
    if (allowed == Gate::guestInTeam) {
        notice(QStringLiteral("游客不能在群聊中发送文件"));
        co_return;
    }
    const utils::LifetimeGuard alive = utils::guard(this);
    try {
        const QList<DocumentFile> docs = co_await ClipboardDocumentHandler::readClipboardDocuments();
        if (!alive)
            co_return;
        if (docs.isEmpty()) {
            notice(QStringLiteral("无法读取剪贴板文档"));
            co_return;
        }
        QList<DocumentFile> ok;
        QList<DocumentFile> refused;
        // Files with an error go to refused and the rest to ok. If 2 of 5 files are refused, the
        // notice says 2 with the first one's reason, and the other 3 are still added.
        for (const DocumentFile &d : docs)
            (d.error ? refused : ok) << d;
        if (!refused.isEmpty())
            notice(QString::number(refused.size()) + QStringLiteral(" 个文件无法添加：") + refused.first().error.value_or(QString()));
        if (!ok.isEmpty() && m_selected == conversationId)
            publishDocuments(m_documents + ok);
    } catch (const std::exception &e) {
        log(QStringLiteral("Document paste error: ") + what(e));
        if (alive)
            notice(QStringLiteral("粘贴文档失败"));
    }
}

// The paths arrive by reference, so the lambda captures its own copy; the caller's list may be
// gone by the time the task resumes. The conversation is noted now, at the drop, for the check at
// the end.
void ComposerAttachments::dropFiles(const QStringList &paths)
{
    const QString conversationId = m_selected;
    if (conversationId.isEmpty())
        return;
    utils::fireAndForget("ComposerAttachments", [this, alive = utils::guard(this), paths, conversationId]() -> QCoro::Task<> {
        if (alive)
            co_await addDropped(paths, conversationId);
    });
}

// The extension decides where a path goes: pictures are converted if needed, documents are
// measured, and anything else is named in a notice. Refusals don't stop the loop.
QCoro::Task<> ComposerAttachments::addDropped(QStringList paths, QString conversationId)
{
    if (paths.isEmpty())
        co_return;
    const Gate allowed = gate();
    if (allowed == Gate::none)
        co_return;
    if (allowed == Gate::guestInTeam) {
        notice(QStringLiteral("游客不能在群聊中发送文件"));
        co_return;
    }
    const utils::LifetimeGuard alive = utils::guard(this);
    QStringList images;
    QList<DocumentFile> docs;
    for (const QString &path : paths) {
        // Inside the loop, so an exception for one path is logged and costs that file alone.
        try {
            const QString name = QFileInfo(path).fileName();
            const QString ext = attachment_kinds::extensionOf(name);
            if (attachment_kinds::isPictureExtension(ext)) {
                QString use = path;
                const bool needed = co_await ImageProcessor::needsProcessing(path);
                if (!alive)
                    co_return;
                if (needed) {
                    const ProcessResult r = co_await ImageProcessor::processImage(path);
                    if (!alive)
                        co_return;
                    if (r.success && r.file)
                        use = *r.file;
                }
                images << use;
            } else if (attachment_kinds::isDocumentExtension(ext)) {
                const qint64 length = QFileInfo(path).size();
                // A file exactly at kDocumentLimit still passes. The size is taken from disk
                // before the entry is built, so an oversized file never reaches the list.
                if (length <= attachment_kinds::kDocumentLimit) {
                    DocumentFile d;
                    d.file = path;
                    d.name = name;
                    d.size = length;
                    d.extension = ext;
                    docs << d;
                } else {
                    notice(QStringLiteral("文件 ") + utils::isolatedName(name) + QStringLiteral(" 超过 5MB，无法添加"));
                }
            } else {
                notice(QStringLiteral("不支持的文件类型: ") + utils::isolatedName(name));
            }
        } catch (const std::exception &e) {
            log(QStringLiteral("Handle dropped file error: ") + what(e));
        }
    }
    // One check covers the whole drop. Notices already shown for refused files stay, but no
    // attachment is added to a conversation the user switched to.
    if (m_selected != conversationId)
        co_return;
    // Published separately, so a drop with both kinds emits changed() twice, and a drop where
    // nothing was accepted doesn't emit it.
    if (!images.isEmpty())
        publishImages(m_images + images);
    if (!docs.isEmpty())
        publishDocuments(m_documents + docs);
}
