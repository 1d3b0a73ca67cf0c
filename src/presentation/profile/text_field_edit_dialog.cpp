/*
 * Builds a dialog around one text input, a QLineEdit or a growing QPlainTextEdit, and saves what
 * was typed through the opener's callback. The constructor creates exactly one of m_line and
 * m_multi, so the other methods test which is set. run() opens the dialog and waits for it to
 * close; the save button, or Enter in the one-line form, starts submit(). That trims the text,
 * closes on an empty or unchanged value, and otherwise awaits the callback with the input
 * disabled. Success closes the dialog, while an exception leaves it open with a notice. In the
 * multi-line form, text and width changes lead to fitLines(), which sets the height from
 * wrappedLines().
 */
#include "presentation/profile/text_field_edit_dialog.h"

#include "presentation/common/dialog_result.h"
#include "presentation/profile/profile_style.h"
#include "ui/busy_button.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/text_length_limit.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/result.h"

#include <QDebug>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {
constexpr int kFieldFontSize = 14;
constexpr int kFieldRadius = 10;
// Used twice: as CSS padding of the field and in the height that fitLines() computes, so both
// change together.
constexpr int kFieldPadV = 10;
constexpr int kFieldPadH = 12;
constexpr int kGap = 20;
constexpr int kButtonRadius = 12;
// The error's text form, as the debug line records it.
QString describe(std::exception_ptr error)
{
    // Rethrowing is the way to get at the type behind an exception_ptr. The pointer must not be
    // null, which holds because submit() calls this only after catching something. AppException
    // comes first so that its own text wins for an error that would match both handlers.
    try {
        std::rethrow_exception(error);
    } catch (const AppException &e) {
        return e.toString();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

} // namespace

TextFieldEditDialog::TextFieldEditDialog(Options options, QWidget *parent)
    : BaseDialog(BaseDialog::Options{options.title, kWidth, true, QMargins(24, 20, 24, 24)}, parent),
      m_options(std::move(options))
{
    setObjectName("textFieldEditDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    const QString fieldCss = QStringLiteral("background: %1; border: none; border-radius: %2px; padding: %3px %4px;"
                                            " color: %5;")
                                 .arg(theme::cssColor(profile_style::kFieldBack))
                                 .arg(kFieldRadius)
                                 .arg(kFieldPadV)
                                 .arg(kFieldPadH)
                                 .arg(theme::cssColor(theme::kTextPrimary));
    // Zero and negative values also give the one-line form. The other branch therefore has
    // maxLines of at least 2, which keeps the lower bound of the clamp in fitLines() below its
    // upper one.
    if (m_options.maxLines <= 1) {
        m_line = new QLineEdit(body);
        m_line->setObjectName("textFieldEditInput");
        m_line->setText(m_options.initialValue);
        m_line->setPlaceholderText(m_options.hint);
        m_line->setFont(theme::font(kFieldFontSize));
        m_line->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldCss));
        if (m_options.maxLength > 0)
            new TextLengthLimit(m_line, m_options.maxLength);
        connect(m_line, &QLineEdit::returnPressed, this, [this] {
            if (!m_saving)
                utils::fireAndForget("TextFieldEditDialog", [this] { return submit(); });
        });
        col->addWidget(m_line);
    } else {
        m_multi = new QPlainTextEdit(body);
        m_multi->setObjectName("textFieldEditInput");
        m_multi->setPlainText(m_options.initialValue);
        m_multi->setPlaceholderText(m_options.hint);
        m_multi->setFont(theme::font(kFieldFontSize));
        // Tab moves on to the save button instead of typing a tab character into the text.
        m_multi->setTabChangesFocus(true);
        m_multi->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(fieldCss));
        m_multi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_multi->moveCursor(QTextCursor::End);
        if (m_options.maxLength > 0) {
            auto *limit = new TextLengthLimit(m_multi, m_options.maxLength);
            connect(limit, &TextLengthLimit::limited, this, &TextFieldEditDialog::fitLines);
        }
        connect(m_multi, &QPlainTextEdit::textChanged, this, &TextFieldEditDialog::fitLines);
        col->addWidget(m_multi);
        // Wrapped lines are known only once the field has its width.
        m_multi->viewport()->installEventFilter(this);
        fitLines();
    }
    col->addSpacing(kGap);

    m_button = new BusyButton(QStringLiteral("保存"), theme::argb(theme::kWhite), body);
    m_button->setObjectName("textFieldEditSave");
    m_button->setFixedHeight(kButtonHeight);
    m_button->setFont(theme::font(16, QFont::Medium));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %4; background: %1; border: none; border-radius: %2px; }"
                                           "QPushButton:disabled { background: %3; }")
                                .arg(theme::cssColor(profile_style::kAccent))
                                .arg(kButtonRadius)
                                .arg(theme::cssColor(profile_style::kAccent)).arg(theme::cssColor(theme::kWhite)));
    Q_UNUSED(profile_style::kDisabled);
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (!m_saving)
            utils::fireAndForget("TextFieldEditDialog", [this] { return submit(); });
    });
    col->addWidget(m_button);
    setBody(body);

    if (m_line)
        m_line->setFocus();
    else
        m_multi->setFocus();
}

QCoro::Task<> TextFieldEditDialog::run(QWidget *context, Options options)
{
    // The dialog deletes itself on close, so dlg must not be used once the wait below has ended.
    // The task carries no value: the caller can't tell from it whether the text was saved or the
    // dialog dismissed.
    auto *dlg = new TextFieldEditDialog(std::move(options), context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
    if (dlg->m_line)
        dlg->m_line->setFocus();
    else
        dlg->m_multi->setFocus();
    DialogFinished finished(dlg);
    co_await finished;
}

QString TextFieldEditDialog::text() const
{
    return m_line ? m_line->text() : m_multi->toPlainText();
}

void TextFieldEditDialog::fitLines()
{
    if (!m_multi)
        return;
    // Height is the shown lines times the line spacing plus a fixed frame. With a document margin
    // of 4 the frame is 20 + 8 + 2 = 30; at a line spacing of 20 and maxLines 3, a text of 5 lines
    // is clamped to 3 and gives 90 pixels with scrolling on.
    const int lineHeight = m_multi->fontMetrics().lineSpacing();
    const int needed = wrappedLines();
    const int lines = std::clamp(needed, 1, m_options.maxLines);
    const int frame = 2 * kFieldPadV + 2 * int(m_multi->document()->documentMargin()) + 2;
    m_multi->setFixedHeight(lines * lineHeight + frame);
    // A scrollbar only for text beyond the last line shown.
    m_multi->setVerticalScrollBarPolicy(needed > m_options.maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

// The lines the text takes at the field's width; the field's own layout counts them only
// once it has painted them.
int TextFieldEditDialog::wrappedLines() const
{
    QTextDocument *doc = m_multi->document();
    const int width = m_multi->viewport()->width() - 2 * int(doc->documentMargin());
    // Before the field has a usable width nothing can be wrapped, so each paragraph counts as one
    // line until the resize event brings a better count.
    if (width <= 0)
        return doc->blockCount();
    int lines = 0;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextLayout layout(block.text(), m_multi->font());
        // Takes the wrap mode from the document, so that lines break here as they do in the field.
        layout.setTextOption(doc->defaultTextOption());
        layout.beginLayout();
        // The width must be set before the next createLine(), because the next line starts where
        // this one ended. A short paragraph, an empty one and one that wraps once add up to 1 + 1
        // + 2 = 4.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}

bool TextFieldEditDialog::eventFilter(QObject *watched, QEvent *event)
{
    // A new width changes the wrapping, so the height is fitted again. The event is still passed
    // on to the base class and not consumed.
    if (m_multi && watched == m_multi->viewport() && event->type() == QEvent::Resize)
        fitLines();
    return BaseDialog::eventFilter(watched, event);
}

void TextFieldEditDialog::setSaving(bool saving)
{
    // Has to come before the input is disabled, since Qt takes the focus away from a widget that
    // gets disabled. For the same reason the restore below waits until the input is enabled again.
    if (saving)
        m_busyFocus.hold(this);
    m_saving = saving;
    if (m_line)
        m_line->setEnabled(!saving);
    if (m_multi)
        m_multi->setEnabled(!saving);
    m_button->setBusy(saving);
    if (!saving)
        m_busyFocus.restore(m_line ? static_cast<QWidget *>(m_line) : m_multi);
}

QCoro::Task<> TextFieldEditDialog::submit()
{
    // Nothing suspends between this check and setSaving(true), so two calls can't both get through
    // to the save.
    if (m_saving)
        co_return;
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString value = text().trimmed();
    // The trimmed text is compared, so adding spaces around an initial "Ann" counts as no change
    // and closes without calling save.
    if (value.isEmpty() || value == m_options.initialValue) {
        done(QDialog::Rejected);
        co_return;
    }
    setSaving(true);
    QPointer<QWidget> host = context();
    std::exception_ptr error;
    try {
        // The local copy keeps the callable alive during the wait even if the dialog, and
        // m_options with it, is destroyed. An empty callback counts as a successful save.
        auto save = m_options.save;
        if (save)
            co_await save(value);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        // The dialog may have been deleted or closed while the save ran; the guard is tested first
        // because isVisible() needs a living object.
        if (alive && isVisible())
            done(QDialog::Accepted);
        co_return;
    }
    // These two lines use only the local error, so the failure is logged even when the dialog no
    // longer exists.
    qDebug().noquote() << "[TextFieldEditDialog] 保存失败: " + describe(error);
    const QString message = utils::errorNoticeText(error);
    if (!alive)
        co_return;
    // Enables the input with the typed text still in it, so the user can correct it and try again.
    setSaving(false);
    // A refused value is said, not only logged.
    utils::showFailureNotice(this, message.isEmpty() ? QStringLiteral("操作失败") : message);
}

#include "moc_text_field_edit_dialog.cpp"
