#pragma once

// The composer at the bottom of a chat page: the text field with mentions, the toolbar
// (emoji, image, document, "创建订单"), the quote bar, the pending images and documents, and
// the send button. Text and quote replies go out as history events (signals here); images
// and documents go straight to the IM layer. Drafts are kept per conversation.

#include "presentation/chat/composer/composer_services.h"
#include "presentation/chat/composer/mention/mention_info.h"
#include "presentation/chat/composer/mention/mention_text_editing_controller.h"
#include "utils/clipboard_handlers.h"

#include "presentation/conversations/bloc/chat_type.h"
#include "service/biz/unified_conversation.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class ComposerTextField;
class ComposerThumbnails;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class QPushButton;


class ChatInputBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBaseHeight = 170;
    static constexpr int kMaxHeight = 370;
    static constexpr int kMaxExtra = 200;
    static constexpr int kFieldBase = 96;
    static constexpr int kQuoteBar = 30;
    static constexpr int kPreviewBar = 97;
    static constexpr int kDisabledHeight = 48;
    static constexpr int kPickerLimit = 10;

    enum class Mode { empty, removedFromGroup, groupDismissed, systemAccount, composer };

    ChatInputBar(ChatType type, std::shared_ptr<ComposerServices> services, QWidget *parent = nullptr);
    ~ChatInputBar() override;

    ChatType chatType() const { return m_type; }

    // The tab's selected conversation, pushed on every change of its view model.
    void setConversation(std::shared_ptr<const UnifiedConversation> conversation);
    // The history's quote (the message being replied to), pushed when it changes.
    void setQuote(std::optional<im::Message> quote);

    // What is shown and held (tests and the chat page read these).
    Mode mode() const { return m_mode; }
    QString disabledText() const;
    bool createOrderVisible() const;
    MentionTextEditingController *controller() const { return m_controller; }
    ComposerTextField *field() const { return m_field; }
    QStringList pendingImages() const { return m_pendingImages; }
    QList<DocumentFile> pendingDocuments() const { return m_pendingDocuments; }
    double extraInputHeight() const { return m_extraInputHeight; }
    bool isSending() const { return m_sending; }
    bool isDragOver() const { return m_isDragOver; }
    bool isMentionPickerShown() const { return m_isMentionPickerShown; }
    int mentionStart() const { return m_mentionStart; }
    QString mentionFilter() const { return m_mentionFilter; }
    QString draftConversationId() const { return m_draftConversationId; }
    int textBoxHeight() const;
    QString quoteBarText() const;

    // The composer's operations, as the buttons, keys and menus run them.
    void send();
    void paste();
    void insertEmoji(const QString &emoji);
    void openEmojiPicker();
    void pickImages();
    void pickDocuments();
    void openCreateOrder();
    void dropFiles(const QStringList &paths);
    void removePreviewImage(int index);
    void removePreviewDocument(int index);
    void setExtraInputHeight(double h);
    void onMemberSelected(const QString &accid, const QString &displayName);
    QWidget *emojiButton() const { return m_emojiButton; }
    QWidget *sendButton() const;

    // Computes the composer's and the text box's heights.
    struct Heights {
        int total = 0;
        int textBox = 0;
    };
    static Heights heightsFor(double extra, bool quote, bool images, bool documents);

signals:
    void sendMessageRequested(ChatType type, const QString &text, const QList<MentionInfo> &mentions);
    void sendQuoteRequested(ChatType type, const QString &text, const im::Message &quoted);
    void clearQuoteRequested();
    void orderCreated(const OrderDetail &order);

protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dragLeaveEvent(QDragLeaveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    class ResizeHandle;
    class DropOverlay;
    friend class ResizeHandle;

    void buildComposer();
    void updateMode();
    void rebuildBars();
    void applyHeights();
    void updateToolbar();
    void notice(const QString &text, int ms = 4000);
    QString selectedId() const;
    bool isTeam() const;
    // Guests may not add images or documents in team conversations; none without a user.
    enum class Gate { none, guestInTeam, allowed };
    Gate attachmentGate() const;

    // Sending
    QCoro::Task<> sendMessageWithImages(std::optional<im::Message> quote);
    void sendText(const std::optional<im::Message> &quote, const QString &conversationId);

    // Drafts and conversation changes
    void onConversationChanged(const QString &id);
    void saveDraft(const QString &id);
    void restoreDraft();

    // Mentions
    void onTextChanged();
    void showMentionPicker();
    void updateMentionPicker();
    void hideMentionPicker();

    // Attachments
    QCoro::Task<> handlePaste(QString conversationId);
    void handleTextPaste();
    QCoro::Task<> handleImagePaste(QString conversationId);
    QCoro::Task<> handleDocumentPaste(QString conversationId);
    QCoro::Task<> handleDroppedFiles(QStringList paths, QString conversationId);
    // The files chosen for one kind of attachment, at most what the limit leaves; the folder is
    // remembered. Empty when nothing may be or was chosen, or the composer went away.
    QCoro::Task<QStringList> chooseFiles(int pending, QString folderKey, QString title, QString filter);
    QCoro::Task<> pickImagesTask();
    QCoro::Task<> pickDocumentsTask();
    QString lastUsedDirectory(const QString &key) const;
    QString defaultDocumentsDirectory() const;
    void publishImages(const QStringList &images);
    void publishDocuments(const QList<DocumentFile> &docs);

    ChatType m_type;
    std::shared_ptr<ComposerServices> m_services;
    std::shared_ptr<const UnifiedConversation> m_conversation;
    std::optional<im::Message> m_quote;
    Mode m_mode = Mode::empty;

    MentionTextEditingController *m_controller = nullptr;
    ComposerTextField *m_field = nullptr;
    ComposerThumbnails *m_thumbs = nullptr;

    bool m_isMentionPickerShown = false;
    int m_mentionStart = -1;
    QString m_mentionFilter;
    QString m_draftConversationId;
    QStringList m_pendingImages;
    QList<DocumentFile> m_pendingDocuments;
    double m_extraInputHeight = 0;
    double m_dragStartY = 0;
    double m_dragStartExtraHeight = 0;
    bool m_isDragOver = false;
    bool m_sending = false;
    std::optional<UserRole> m_role;
    utils::Subscription m_roleSub;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_emptyPage = nullptr;
    QWidget *m_disabledPage = nullptr;
    QLabel *m_disabledLabel = nullptr;
    QWidget *m_composerPage = nullptr;
    QWidget *m_emojiButton = nullptr;
    QWidget *m_imageButton = nullptr;
    QWidget *m_docButton = nullptr;
    QPushButton *m_orderButton = nullptr;
    QPushButton *m_sendButton = nullptr;
    QWidget *m_quoteBar = nullptr;
    QLabel *m_quoteLabel = nullptr;
    QWidget *m_imageBar = nullptr;
    QWidget *m_docBar = nullptr;
    QVBoxLayout *m_barsLayout = nullptr;
    QWidget *m_textRow = nullptr;
    DropOverlay *m_dropOverlay = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
