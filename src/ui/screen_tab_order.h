#pragma once

// The Tab order of a pane as its screen shows it, whatever order its parts and their controls
// were made in (Tab follows the order widgets were made): the stops of each area in turn, from
// the top, each area's in the order of its widgets. An area that makes controls later (a bar
// whose buttons come with its data) keeps its place: the order is laid again after an area or
// anything in it gets a child. No widget in an area hands its focus on to a child of its own
// (a focus proxy): Tab stops on such a widget before its children, and setTabOrder() cannot
// move it.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ui {

class ScreenTabOrder : public QObject {
    Q_OBJECT
public:
    struct Area {
        QPointer<QWidget> widget;
        // A list: its rows are its own business, so only its own stops count and what it makes
        // inside is not followed.
        bool list = false;
    };

    // Goes with pane.
    explicit ScreenTabOrder(QWidget *pane);

    // The areas from the top of the screen; null ones are left out. Lays the order at once.
    void setAreas(const QList<Area> &areas);
    // The stops in the order laid, for tests.
    QList<QWidget *> stops() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QWidget *w, bool list);
    void applySoon();
    void apply();

    QList<Area> m_areas;
    bool m_queued = false;
};

} // namespace ui
