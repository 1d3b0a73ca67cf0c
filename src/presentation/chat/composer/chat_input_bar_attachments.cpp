// The composer's attachments: the image and document pickers, the paste routine and files
// dropped from the desktop. Every result is checked against the conversation it was started
// for and merged into the lists as they are when it arrives.

#include "presentation/chat/composer/chat_input_bar.h"

#include "presentation/chat/composer/composer_text_field.h"
#include "utils/bloc.h"
#include "utils/image_processor.h"

#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>

#include <exception>

namespace {
// Passed to notice() in place of its 4000 ms default, for the progress text shown before a picked
// image is converted.
constexpr int kProcessingNoticeMs = 1000;
// Settings keys for the folder a file was last picked from. Images and documents have separate
// keys, so picking in one dialog doesn't move the start folder of the other.
const QString kImageKey = QStringLiteral("last_image_directory");
const QString kDocumentKey = QStringLiteral("last_document_directory");

void log(const QString &line) { qDebug().noquote() << line; }

// Qt's name-filter form: a label, then the patterns in parentheses separated by spaces. The
// patterns must keep that shape to work as a filter.
QString imageFilter()
{
    return QStringLiteral("图片 (*.jpg *.jpeg *.png *.webp *.gif *.bmp *.heic *.heif *.tiff *.tif)");
}

QString documentFilter()
{
    return QStringLiteral("文档 (*.txt *.md *.rtf *.doc *.docx *.wps *.xls *.xlsx *.et *.ppt *.pptx *.dps *.pdf *.csv)");
}

QString what(const std::exception &e) { return QString::fromUtf8(e.what()); }
} // namespace

// Finds a start folder for the file dialogs when none is remembered. The order is the Documents
// folder under USERPROFILE, then the downloads folder, then the home directory. An unset service
// callback counts as no answer and falls through to the next choice.
QString ChatInputBar::defaultDocumentsDirectory() const
{
    // Only a folder that exists: the dialog would take a missing one's name as the file name.
    const auto profile = m_services && m_services->environment ? m_services->environment(QStringLiteral("USERPROFILE"))
                                                                : std::nullopt;
    if (profile && !profile->isEmpty()) {
        const QString documents = QDir(*profile).filePath(QStringLiteral("Documents"));
        if (QFileInfo(documents).isDir())
            return documents;
    }
    // The downloads lookup may throw. Catching it here lets the search go on to the home
    // directory, so a failed lookup doesn't stop the dialog from opening.
    try {
        const QString downloads = m_services && m_services->downloadsFolder ? m_services->downloadsFolder() : QString();
        if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
            return downloads;
    } catch (const std::exception &e) {
        log(QStringLiteral("Failed to get downloads directory: ") + what(e));
    }
    return QDir::homePath();
}

// The stored folder is checked on disk on each call, because it may have been deleted or its drive
// removed since it was saved. A stale entry is passed over, not erased.
QString ChatInputBar::lastUsedDirectory(const QString &key) const
{
    const auto stored = m_services && m_services->getString ? m_services->getString(key) : std::nullopt;
    if (stored && !stored->isEmpty() && QFileInfo(*stored).isDir())
        return *stored;
    return defaultDocumentsDirectory();
}

// Starts the task and returns at once. The lambda holds a weak_ptr to m_alive, which doesn't keep
// the composer alive but tells whether it still exists; without that test the body could call a
// member on a destroyed object.
void ChatInputBar::pickImages()
{
    utils::fireAndForget("ChatInputBar", [this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
        if (alive.lock())
            co_await pickImagesTask();
    });
}

void ChatInputBar::pickDocuments()
{
    utils::fireAndForget("ChatInputBar", [this, alive = std::weak_ptr<bool>(m_alive)]() -> QCoro::Task<> {
        if (alive.lock())
            co_await pickDocumentsTask();
    });
}

// Shared by both pickers: checks that picking is allowed, opens the dialog, cuts the choice to the
// room left and remembers the folder. An empty list covers refusal, cancel and a composer that has
// gone, so callers stop on empty. The strings are taken by value because the coroutine can outlive
// the caller's arguments.
QCoro::Task<QStringList> ChatInputBar::chooseFiles(int pending, QString folderKey, QString title, QString filter)
{
    if (attachmentGate() != Gate::allowed || selectedId().isEmpty())
        co_return QStringList();
    if (pending >= kPickerLimit) {
        notice(QStringLiteral("最多只能选择10个文件"));
        co_return QStringList();
    }
    std::weak_ptr<bool> alive = m_alive;
    // A local copy of the shared pointer keeps the services valid across the dialog, even if this
    // composer is destroyed while it is open.
    auto services = m_services;
    const QString folder = lastUsedDirectory(folderKey);
    // At least 1 here, since a full list has returned above. With a limit of 10 and 7 files
    // pending, the caption offers 3, and if the user marks 5 the first 3 are kept.
    const int remaining = kPickerLimit - pending;
    const QString caption = title + QStringLiteral("（最多") + QString::number(remaining) + QStringLiteral("个）");
    // The dialog runs its own event loop: this composer may be gone when it returns.
    const QStringList chosen = services->openFiles ? services->openFiles(this, caption, filter, folder) : QStringList();
    if (!alive.lock() || chosen.isEmpty())
        co_return QStringList();
    const QStringList kept = chosen.mid(0, remaining);
    // Saves the folder of the first kept file, so C:/pics/a.png stores C:/pics. This happens
    // before any image is processed, so the folder is remembered even if the files are later
    // dropped.
    if (services->setString)
        co_await services->setString(folderKey, QFileInfo(kept.first()).absolutePath());
    if (!alive.lock())
        co_return QStringList();
    co_return kept;
}

// Notes the conversation first, lets the user choose, then prepares the files one after another.
// m_alive is tested again after each await before members are used, since the composer can be
// destroyed during any of them. Nothing is published until the whole batch is ready, so an
// exception midway adds none of it.
QCoro::Task<> ChatInputBar::pickImagesTask()
{
    const QString conversationId = selectedId();
    std::weak_ptr<bool> alive = m_alive;
    try {
        const int pending = int(m_pendingImages.size());
        const QString title = QStringLiteral("选择图片");
        const QString filter = imageFilter();
        const QStringList kept = co_await chooseFiles(pending, kImageKey, title, filter);
        if (kept.isEmpty() || !alive.lock())
            co_return;
        QStringList collected;
        for (const QString &file : kept) {
            QString use = file;
            const bool needed = co_await ImageProcessor::needsProcessing(file);
            if (!alive.lock())
                co_return;
            if (needed) {
                notice(QStringLiteral("正在处理图片 ") + QFileInfo(file).fileName() + QStringLiteral("..."), kProcessingNoticeMs);
                const ProcessResult r = co_await ImageProcessor::processImage(file);
                if (!alive.lock())
                    co_return;
                // A failed conversion isn't an error for the user: the original path stays in use
                // and the reason goes to the log.
                if (r.success && r.file)
                    use = *r.file;
                else
                    log(QStringLiteral("图片处理失败，使用原文件: ") + r.error.value_or(QString()));
            }
            collected << use;
        }
        // Results for a conversation the user has left are dropped.
        if (collected.isEmpty() || selectedId() != conversationId)
            co_return;
        // Reads m_pendingImages now, not as it was when the dialog opened, so images pasted or
        // removed during processing are respected.
        publishImages(m_pendingImages + collected);
    } catch (const std::exception &e) {
        log(QStringLiteral("Add images to preview error: ") + what(e));
        if (alive.lock())
            notice(QStringLiteral("添加图片失败，请重试"));
    }
}

// Works like pickImagesTask, but needs no conversion: name and size are read from disk, and the
// extension is derived from the name.
QCoro::Task<> ChatInputBar::pickDocumentsTask()
{
    const QString conversationId = selectedId();
    std::weak_ptr<bool> alive = m_alive;
    try {
        const int pending = int(m_pendingDocuments.size());
        const QString title = QStringLiteral("选择文档");
        const QString filter = documentFilter();
        const QStringList kept = co_await chooseFiles(pending, kDocumentKey, title, filter);
        if (kept.isEmpty() || !alive.lock())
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
        if (collected.isEmpty() || selectedId() != conversationId)
            co_return;
        publishDocuments(m_pendingDocuments + collected);
    } catch (const std::exception &e) {
        log(QStringLiteral("Add documents to preview error: ") + what(e));
        if (alive.lock())
            notice(QStringLiteral("添加文件失败，请重试"));
    }
}

// The conversation is fixed at the moment of the key press and carried through the clipboard
// reads, which are asynchronous; the attachment handlers compare it with the selection before
// adding anything.
void ChatInputBar::paste()
{
    const QString conversationId = selectedId();
    if (conversationId.isEmpty() || m_mode != Mode::composer)
        return;
    utils::fireAndForget("ChatInputBar", [this, alive = std::weak_ptr<bool>(m_alive), conversationId]() -> QCoro::Task<> {
        if (alive.lock())
            co_await handlePaste(conversationId);
    });
}

// Tries the clipboard as an image, then as documents, then as text, and stops at the first match.
// A clipboard that holds both a picture and text therefore pastes the picture. A match that is
// then refused or can't be read doesn't fall back to text.
QCoro::Task<> ChatInputBar::handlePaste(QString conversationId)
{
    std::weak_ptr<bool> alive = m_alive;
    const bool image = co_await ClipboardImageHandler::hasClipboardImage();
    if (!alive.lock())
        co_return;
    if (image) {
        co_await handleImagePaste(conversationId);
        co_return;
    }
    const bool document = co_await ClipboardDocumentHandler::hasClipboardDocument();
    if (!alive.lock())
        co_return;
    if (document) {
        co_await handleDocumentPaste(conversationId);
        co_return;
    }
    handleTextPaste();
}

void ChatInputBar::handleTextPaste()
{
    try {
        const QClipboard *cb = QGuiApplication::clipboard();
        const QString text = cb ? cb->text() : QString();
        if (text.isEmpty())
            return;
        const TextEditingValue &v = m_controller->value();
        // Replaces the selection and puts the caret after the pasted text. With "hello", selection
        // 1 to 3 and "XY" pasted, the result is "h" + "XY" + "lo" with the caret at 3. The bounds
        // are clamped to the text so that a selection reaching past its end can't give a caret
        // outside it. Without a valid selection the text is appended.
        if (v.selectionValid()) {
            const int s = qBound(0, v.selectionStart(), int(v.text.size()));
            const int e = qBound(0, v.selectionEnd(), int(v.text.size()));
            m_controller->setValue(TextEditingValue::collapsed(v.text.left(s) + text + v.text.mid(e), s + int(text.size())));
        } else {
            m_controller->setValue(TextEditingValue::collapsed(v.text + text, int(v.text.size() + text.size())));
        }
    } catch (const std::exception &e) {
        log(QStringLiteral("Text paste error: ") + what(e));
    }
}

QCoro::Task<> ChatInputBar::handleImagePaste(QString conversationId)
{
    // Gate::none ends the paste silently, while a guest in a team chat is told why. The check
    // comes before the clipboard is read, so a refused paste costs no decoding.
    const Gate gate = attachmentGate();
    if (gate == Gate::none)
        co_return;
    if (gate == Gate::guestInTeam) {
        notice(QStringLiteral("游客不能在群聊中发送图片"));
        co_return;
    }
    std::weak_ptr<bool> alive = m_alive;
    try {
        const QStringList files = co_await ClipboardImageHandler::readClipboardImages();
        if (!alive.lock())
            co_return;
        if (files.isEmpty()) {
            notice(QStringLiteral("无法读取剪贴板图片"));
            co_return;
        }
        // The read may have taken long enough for the user to switch chats; adding the files now
        // would put them under the wrong conversation.
        if (selectedId() != conversationId)
            co_return;
        publishImages(m_pendingImages + files);
    } catch (const std::exception &e) {
        log(QStringLiteral("Image paste error: ") + what(e));
        if (alive.lock())
            notice(QStringLiteral("粘贴图片失败"));
    }
}

QCoro::Task<> ChatInputBar::handleDocumentPaste(QString conversationId)
{
    const Gate gate = attachmentGate();
    if (gate == Gate::none)
        co_return;
    if (gate == Gate::guestInTeam) {
        notice(QStringLiteral("游客不能在群聊中发送文件"));
        co_return;
    }
    std::weak_ptr<bool> alive = m_alive;
    try {
        const QList<DocumentFile> docs = co_await ClipboardDocumentHandler::readClipboardDocuments();
        if (!alive.lock())
            co_return;
        if (docs.isEmpty()) {
            notice(QStringLiteral("无法读取剪贴板文档"));
            co_return;
        }
        // Splits the result by whether a file carries an error. The good ones are still added when
        // others are refused, and a single notice gives the number refused and the first one's
        // reason.
        QList<DocumentFile> ok;
        QList<DocumentFile> refused;
        for (const DocumentFile &d : docs)
            (d.error ? refused : ok) << d;
        if (!refused.isEmpty())
            notice(QString::number(refused.size()) + QStringLiteral(" 个文件无法添加：") + refused.first().error.value_or(QString()));
        if (!ok.isEmpty() && selectedId() == conversationId)
            publishDocuments(m_pendingDocuments + ok);
    } catch (const std::exception &e) {
        log(QStringLiteral("Document paste error: ") + what(e));
        if (alive.lock())
            notice(QStringLiteral("粘贴文档失败"));
    }
}

void ChatInputBar::dropFiles(const QStringList &paths)
{
    const QString conversationId = selectedId();
    if (conversationId.isEmpty() || m_mode != Mode::composer)
        return;
    utils::fireAndForget("ChatInputBar", [this, alive = std::weak_ptr<bool>(m_alive), paths, conversationId]() -> QCoro::Task<> {
        if (alive.lock())
            co_await handleDroppedFiles(paths, conversationId);
    });
}

// Sorts dropped paths by extension into images and documents, which can be mixed in one drop.
// Refusals are announced as they are met, but both lists are published only after the loop, and
// only if the same conversation is still selected.
QCoro::Task<> ChatInputBar::handleDroppedFiles(QStringList paths, QString conversationId)
{
    if (paths.isEmpty())
        co_return;
    const Gate gate = attachmentGate();
    if (gate == Gate::none)
        co_return;
    if (gate == Gate::guestInTeam) {
        notice(QStringLiteral("游客不能在群聊中发送文件"));
        co_return;
    }
    std::weak_ptr<bool> alive = m_alive;
    QStringList images;
    QList<DocumentFile> docs;
    for (const QString &path : paths) {
        // The try sits inside the loop so that one unreadable file is logged and skipped while the
        // rest go on.
        try {
            const QString name = QFileInfo(path).fileName();
            const QString ext = attachment_kinds::extensionOf(name);
            if (attachment_kinds::isPictureExtension(ext)) {
                QString use = path;
                const bool needed = co_await ImageProcessor::needsProcessing(path);
                if (!alive.lock())
                    co_return;
                if (needed) {
                    const ProcessResult r = co_await ImageProcessor::processImage(path);
                    if (!alive.lock())
                        co_return;
                    if (r.success && r.file)
                        use = *r.file;
                }
                images << use;
            } else if (attachment_kinds::isDocumentExtension(ext)) {
                // The limit is inclusive: a document of exactly kDocumentLimit bytes is accepted.
                // It applies to documents here; images take the branch above without a size check.
                const qint64 length = QFileInfo(path).size();
                if (length <= attachment_kinds::kDocumentLimit) {
                    DocumentFile d;
                    d.file = path;
                    d.name = name;
                    d.size = length;
                    d.extension = ext;
                    docs << d;
                } else {
                    notice(QStringLiteral("文件 ") + name + QStringLiteral(" 超过 5MB，无法添加"));
                }
            } else {
                notice(QStringLiteral("不支持的文件类型: ") + name);
            }
        } catch (const std::exception &e) {
            log(QStringLiteral("Handle dropped file error: ") + what(e));
        }
    }
    if (selectedId() != conversationId)
        co_return;
    if (!images.isEmpty())
        publishImages(m_pendingImages + images);
    if (!docs.isEmpty())
        publishDocuments(m_pendingDocuments + docs);
}
