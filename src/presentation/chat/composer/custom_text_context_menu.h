#pragma once

// The composer field's right-click menu: compact, white, Chinese labels, kept inside the
// window. Its "粘贴" runs the composer's own paste, so pictures and documents on the
// clipboard are handled as with Ctrl+V.

#include <QList>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

class QPlainTextEdit;

class CustomTextContextMenu : public QWidget {
    Q_OBJECT
public:
    enum class ItemKind { cut, copy, paste, selectAll, remove, lookUp, searchWeb, share, liveText, custom };

    struct MenuItem {
        QString label;
        std::function<void()> action;
    };

    static constexpr int kMenuWidth = 120;
    static constexpr int kEdgeGap = 10;
    static constexpr int kEntryHeight = 40;

    // The label of a standard item kind.
    static QString labelFor(ItemKind kind);
    // The entries for a field: the standard kinds in order, cut and copy only with a selection.
    static QList<ItemKind> entriesFor(bool hasSelection, bool hasText);
    // The top-left corner of a menu of n entries at anchor inside a window of size window.
    static QPoint placeMenu(QPoint anchor, QSize window, int n);

    // Opens the menu of field at pos (field viewport coordinates); one open menu at a time.
    static void showFor(QPlainTextEdit *field, QPoint pos, std::function<void()> paste);
    static void hide();
    static CustomTextContextMenu *current();

    QStringList labels() const;
    void trigger(int index);

protected:
    // The field below gets none of the keys typed while the menu is open.
    void keyPressEvent(QKeyEvent *e) override;

private:
    CustomTextContextMenu(QWidget *host, QList<MenuItem> items);

    QList<MenuItem> m_items;
    static QPointer<CustomTextContextMenu> s_open;
};
