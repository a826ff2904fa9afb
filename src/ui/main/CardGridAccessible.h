// CardGridAccessible: what screen readers see of a CardGridView.
//
//   installCardGridAccessibility();   // once; CardGridView's constructor calls it
//   QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(cardGridView);
//   grid->child(0)->text(QAccessible::Name);   // "IMG_1.jpg, Import"
//
// The grid is a list whose children are the cards in view, in order. A card is one element
// with no children: its name is the file name, then ", Import" or ", Skip" by its decision;
// its role is a button; its one action, press (the default), asks to select the photo
// (CardGridView::selectRequested). Card interfaces are kept per photo while the card stays
// in view and let go when it leaves. GUI thread only.
#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QMetaObject>

namespace kerravine {

class CardGridView;

void installCardGridAccessibility();

class CardGridAccessible : public QAccessibleWidget {
public:
    explicit CardGridAccessible(CardGridView* grid);
    ~CardGridAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override { return nullptr; }

private:
    CardGridView* grid() const;
    QAccessibleInterface* cardInterface(const QModelIndex& card) const;
    void dropHidden();

    mutable QHash<QString, QAccessible::Id> cards_;  // path -> registered interface
    QMetaObject::Connection visibleChanged_;
};

}  // namespace kerravine
