/*
 * Edits one text field of a group in either a single-line or a multi-line editor, chosen by the
 * field's maxLines. submit() decides whether there is anything to save and closes at once if not;
 * otherwise runSave() locks the controls and sends the value to the backend. Success updates the
 * local provider and closes the dialog, while failure unlocks it with the typed text still in
 * place.
 */
#include "presentation/contacts/dialogs/group_field_edit_dialog.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/dialogs/dialog_awaiter.h"
#include "service/biz/biz_data_provider.h"
#include "ui/busy_button.h"
#include "ui/notice.h"
#include "ui/text_length_limit.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QDebug>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace {

constexpr int kBoxRadius = 12;
constexpr int kBoxPadV = 8;
constexpr int kBoxPadH = 12;
constexpr int kLineHeight = 44;
constexpr int kMinMultiLines = 3;
constexpr int kGap = 20;
constexpr int kSaveHeight = 48;
constexpr quint32 kBoxFill = theme::kInputFill;
// Stands in for an announcement that the user has cleared; see submit().
const QString kEmptyAnnouncement = QStringLiteral("暂无公告");

} // namespace

GroupFieldEditDialog::GroupFieldEditDialog(ContactServices &services, Field field, QWidget *parent)
    : BaseDialog(Options{field.label, kWidth, true, QMargins(24, 24, 24, 24)}, parent),
      m_services(services), m_field(std::move(field))
{
    setObjectName("groupFieldEditDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const QString box = QStringLiteral("background: %1; border: none; border-radius: %2px; padding: %3px %4px;")
                            .arg(theme::cssColor(kBoxFill))
                            .arg(kBoxRadius)
                            .arg(kBoxPadV)
                            .arg(kBoxPadH);
    // One editor is created, never both; the other methods test m_line to learn which one is in
    // use.
    if (m_field.maxLines <= 1) {
        m_line = new QLineEdit(body);
        m_line->setObjectName("fieldEdit");
        m_line->setPlaceholderText(QStringLiteral("请输入") + m_field.label);
        m_line->setMaxLength(m_field.maxLength);
        m_line->setText(m_field.initialValue);
        m_line->setMinimumHeight(kLineHeight);
        m_line->setFont(theme::font(14));
        m_line->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(box));
        connect(m_line, &QLineEdit::returnPressed, this, &GroupFieldEditDialog::submit);
        col->addWidget(m_line);
    } else {
        m_multi = new QPlainTextEdit(body);
        m_multi->setObjectName("fieldEdit");
        m_multi->setPlaceholderText(QStringLiteral("请输入") + m_field.label);
        // QPlainTextEdit has no maximum length of its own, so the initial text is cut here, before
        // the limiter below is attached.
        m_multi->setPlainText(TextLengthLimit::capped(m_field.initialValue, m_field.maxLength));
        m_multi->setFont(theme::font(14));
        m_multi->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(box));
        // Whole lines inside the padding, the frame and the document's own margin, the last
        // one with its descent.
        m_multi->ensurePolished();
        const int line = QFontMetrics(m_multi->font()).lineSpacing();
        // With 8 px of padding and Qt's default document margin of 4, this is 16 + 8 = 24 px plus
        // the frame on both sides.
        const int around = 2 * kBoxPadV + 2 * m_multi->frameWidth()
            + int(std::ceil(2 * m_multi->document()->documentMargin()));
        m_multi->setMinimumHeight(line * kMinMultiLines + around);
        // The max() keeps the upper bound from falling below the minimum: a field with maxLines 2
        // still gets room for three lines.
        m_multi->setMaximumHeight(line * std::max(kMinMultiLines, m_field.maxLines) + around);
        // Further typing is refused: what was there stays, and only what fits goes in.
        new TextLengthLimit(m_multi, m_field.maxLength);
        col->addWidget(m_multi);
    }
    col->addSpacing(kGap);
    m_save = new BusyButton(QStringLiteral("保存"), BusyButton::Pill{kSaveHeight, kSaveHeight / 2}, body);
    m_save->setObjectName("saveButton");
    connect(m_save, &QPushButton::clicked, this, [this] { submit(); });
    col->addWidget(m_save);
    setBody(body);
    if (m_line)
        m_line->setFocus();
    else
        m_multi->setFocus();
}

QCoro::Task<> GroupFieldEditDialog::present(ContactServices &services, QWidget *context, Field field)
{
    auto *dialog = new GroupFieldEditDialog(services, std::move(field), context);
    // The dialog deletes itself on close, so it must not be touched after this line.
    co_await contact_dialogs::openAndWait(dialog);
}

QString GroupFieldEditDialog::text() const
{
    return m_line ? m_line->text() : m_multi->toPlainText();
}

void GroupFieldEditDialog::setText(const QString &text)
{
    if (m_line)
        m_line->setText(text);
    else
        m_multi->setPlainText(text);
}

void GroupFieldEditDialog::submit()
{
    // Enter or a second click during a running save must not send another request.
    if (m_saving)
        return;
    QString value = text().trimmed();
    // Compared after trimming, so adding only outer spaces to "Team" closes without a request. An
    // empty value that was already empty also ends here, before the placeholder is considered.
    if (value == m_field.initialValue) {
        accept();
        return;
    }
    if (value.isEmpty()) {
        // Only an announcement can be cleared; for other fields an empty value closes the dialog
        // and leaves the group unchanged.
        if (m_field.fieldKey != QLatin1String("announcement")) {
            accept();
            return;
        }
        value = kEmptyAnnouncement;
    }
    utils::fireAndForget("GroupFieldEditDialog", [this, value]() { return runSave(value); });
}

QCoro::Task<> GroupFieldEditDialog::runSave(QString value)
{
    // Comes before render(), because disabling the focused editor makes Qt move the focus away.
    m_busyFocus.hold(this);
    m_saving = true;
    render();
    // The dialog may be deleted while the request is pending. The guard and the local copy of the
    // field are therefore taken before the co_await, and members are used again only after the
    // check.
    const utils::LifetimeGuard alive = utils::guard(this);
    auto &services = m_services;
    const Field field = m_field;
    OrderedJson fields;
    fields.add(field.fieldKey, value);
    QString failure;
    // Kept apart from the message, since an exception may carry an empty text.
    bool failed = false;
    try {
        co_await services.backend.updateGroup(field.tid, fields);
    } catch (const AppException &e) {
        failed = true;
        failure = e.message();
        qDebug().noquote() << "[GroupFieldEditDialog] 保存失败: " + e.toString();
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
        qDebug().noquote() << "[GroupFieldEditDialog] 保存失败: " + failure;
    }
    if (!alive)
        co_return;
    if (failed) {
        m_saving = false;
        // Has to run before the focus is restored, as a disabled widget cannot take focus.
        render();
        m_busyFocus.restore(m_line ? static_cast<QWidget *>(m_line) : m_multi);
        utils::showFailureNotice(context() ? context() : this,
                                 failure.isEmpty() ? QStringLiteral("操作失败") : failure);
        co_return;
    }
    // Reached only after the backend has accepted the value. The name is the second argument; an
    // announcement passes nullopt in that place. Other keys are not passed on to the provider.
    if (services.biz) {
        if (field.fieldKey == QLatin1String("name"))
            services.biz->updateGroupField(field.tid, value);
        else if (field.fieldKey == QLatin1String("announcement"))
            services.biz->updateGroupField(field.tid, std::nullopt, value);
    }
    // m_saving stays true on this path, so submit() does nothing more while the dialog closes.
    accept();
}

void GroupFieldEditDialog::render()
{
    m_save->setBusy(m_saving);
    m_save->setEnabled(!m_saving);
    if (m_line)
        m_line->setEnabled(!m_saving);
    if (m_multi)
        m_multi->setEnabled(!m_saving);
}

#include "moc_group_field_edit_dialog.cpp"
