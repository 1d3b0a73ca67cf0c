#pragma once

// The composer at the bottom of a chat page: the text field with mentions, the toolbar
// (emoji, image, document, "创建订单"), the quote bar, the pending images and documents, and
// the send button. Text and quote replies go out as history events (signals here); images
// and documents go straight to the IM layer (composer_attachments.h). Drafts are kept per
// conversation.

#include "presentation/chat/composer/composer_attachments.h"
#include "presentation/chat/composer/composer_services.h"
#include "presentation/chat/composer/composer_style.h"
#include "presentation/chat/composer/mention/mention_info.h"
#include "presentation/chat/composer/mention/mention_picker_flow.h"
#include "presentation/chat/composer/mention/mention_text_editing_controller.h"
#include "utils/clipboard_handlers.h"

#include "presentation/conversations/bloc/chat_type.h"
#include "service/biz/unified_conversation.h"

#include <QWidget>

#include <memory>
#include <optional>

class ComposerDropOverlay;
class ComposerTextField;
class ComposerThumbnails;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class QPushButton;


class ChatInputBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBaseHeight = composer_style::bar::kBaseHeight;
    static constexpr int kMaxHeight = composer_style::bar::kMaxHeight;
    static constexpr int kMaxExtra = composer_style::bar::kMaxExtra;
    static constexpr int kFieldBase = composer_style::bar::kFieldBase;
    static constexpr int kQuoteBar = composer_style::bar::kQuoteBar;
    static constexpr int kPreviewBar = composer_style::bar::kPreviewBar;
    static constexpr int kDisabledHeight = composer_style::bar::kDisabledHeight;
    static constexpr int kPickerLimit = ComposerAttachments::kPickerLimit;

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
    QStringList pendingImages() const { return m_attachments->images(); }
    QList<DocumentFile> pendingDocuments() const { return m_attachments->documents(); }
    double extraInputHeight() const { return m_extraInputHeight; }
    bool isSending() const { return m_sending; }
    bool isDragOver() const { return m_isDragOver; }
    bool isMentionPickerShown() const { return m_mentions->isShown(); }
    int mentionStart() const { return m_mentions->start(); }
    QString mentionFilter() const { return m_mentions->filter(); }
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
    void showEvent(QShowEvent *e) override;

private:
    void buildComposer();
    void updateMode();
    void rebuildBars();
    void applyHeights();
    void updateToolbar();
    void notice(const QString &text, int ms = 4000);
    QString selectedId() const;
    bool isTeam() const;

    // Sending
    QCoro::Task<> sendMessageWithImages(std::optional<im::Message> quote);
    void sendText(const std::optional<im::Message> &quote, const QString &conversationId);
    void handleTextPaste();

    // Drafts and conversation changes
    void onConversationChanged(const QString &id);
    void saveDraft(const QString &id);
    void focusAfterOpen();
    void takeFocusIfShown();
    void restoreDraft();

    void hideMentionPicker();

    ChatType m_type;
    std::shared_ptr<ComposerServices> m_services;
    std::shared_ptr<const UnifiedConversation> m_conversation;
    std::optional<im::Message> m_quote;
    Mode m_mode = Mode::empty;
    // A chat opened while the composer was hidden: the focus comes with the show.
    bool m_focusOnShow = false;

    MentionTextEditingController *m_controller = nullptr;
    ComposerTextField *m_field = nullptr;
    ComposerThumbnails *m_thumbs = nullptr;
    ComposerAttachments *m_attachments = nullptr;
    MentionPickerFlow *m_mentions = nullptr;

    QString m_draftConversationId;
    double m_extraInputHeight = 0;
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
    ComposerDropOverlay *m_dropOverlay = nullptr;
};
