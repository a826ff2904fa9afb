/*
 * Exposes the painted cards of a CardGridView, which have no widgets of their own, to assistive
 * technology. A factory gives Qt a CardGridAccessible for each grid, and that object creates one
 * CardAccessible per visible card when asked for it. The created interfaces are registered with Qt
 * and remembered by photo path in cards_, so repeated queries return the same object. Each
 * visibleCardsChanged signal from the grid discards the cards that left the view and announces a
 * reorder.
 */
#include "ui/main/CardGridAccessible.h"

#include "ui/main/CardGridView.h"
#include "ui/main/PhotoGridModel.h"

#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QWindow>

namespace kerravine {
namespace {

// One card: a button named by its label, pressed to select.
class CardAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // A client may hold this object longer than the grid or the row exists. The guarded pointer
    // and the persistent index make isValid() turn false then, and the queries that need a card
    // answer empty.
    CardAccessible(CardGridView* grid, const QModelIndex& card) : grid_(grid), card_(card) {}

    bool isValid() const override { return grid_ && card_.isValid(); }
    // With no QObject behind a card, Qt cannot find its interface by object; cardInterface() has
    // to register it and keep the id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid_ ? grid_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid() || t != QAccessible::Name) return {};
        return card_.data(Qt::AccessibleTextRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = grid_->cardViewportRect(card_);
        if (r.isEmpty()) return {};
        // The card's rectangle is relative to the viewport, while accessibility works in screen
        // coordinates.
        return QRect(grid_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.selectable = true;
        s.selected = card_.data(PhotoGridModel::SelectedRole).toBool();
        return s;
    }
    // Qt reaches the press action only through this cast.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction() && isValid()) grid_->requestSelect(card_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    const QPersistentModelIndex& card() const { return card_; }
    const CardGridView* grid() const { return grid_; }

private:
    QPointer<CardGridView> grid_;
    QPersistentModelIndex card_;
};

// Returning null for other class names lets Qt go on to its other factories.
QAccessibleInterface* cardGridFactory(const QString& key, QObject* object) {
    if (key != QLatin1String(CardGridView::staticMetaObject.className())) return nullptr;
    auto* grid = qobject_cast<CardGridView*>(object);
    return grid ? new CardGridAccessible(grid) : nullptr;
}

QString pathOf(const QModelIndex& card) { return card.data(PhotoGridModel::PathRole).toString(); }

}  // namespace

void installCardGridAccessibility() {
    // The static initialiser runs once, however many grids are constructed, so the factory is
    // installed a single time.
    static const bool installed = [] {
        QAccessible::installFactory(cardGridFactory);
        return true;
    }();
    (void)installed;
}

CardGridAccessible::CardGridAccessible(CardGridView* grid) : QAccessibleWidget(grid, QAccessible::List) {
    // With the grid as context, the lambda cannot run after the grid is gone. The handle is kept
    // for the opposite case, where this object goes first.
    visibleChanged_ = QObject::connect(grid, &CardGridView::visibleCardsChanged, grid, [this] {
        // Hidden cards go before the event, so a client that reacts to it meets only current
        // interfaces.
        dropHidden();
        QAccessibleEvent event(widget(), QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    });
}

CardGridAccessible::~CardGridAccessible() {
    QObject::disconnect(visibleChanged_);
    // Registered interfaces belong to Qt's cache and would outlive this object if not deleted
    // here.
    for (QAccessible::Id id : std::as_const(cards_)) QAccessible::deleteAccessibleInterface(id);
}

CardGridView* CardGridAccessible::grid() const { return static_cast<CardGridView*>(widget()); }

int CardGridAccessible::childCount() const { return int(grid()->visibleCards().size()); }

// The index counts visible cards, not model rows: with cards 40 to 59 on screen, child(0) is card
// 40.
QAccessibleInterface* CardGridAccessible::child(int index) const {
    const QList<QModelIndex> cards = grid()->visibleCards();
    if (index < 0 || index >= cards.size()) return nullptr;
    return cardInterface(cards[index]);
}

int CardGridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto* card = dynamic_cast<const CardAccessible*>(child);
    // Rejects interfaces that are not cards, belong to another grid, or whose row has been
    // removed.
    if (!card || card->grid() != grid() || !card->isValid()) return -1;
    return int(grid()->visibleCards().indexOf(QModelIndex(card->card())));
}

// Takes screen coordinates. Gaps and group headers hit no card and give null.
QAccessibleInterface* CardGridAccessible::childAt(int x, int y) const {
    const QPoint at = grid()->viewport()->mapFromGlobal(QPoint(x, y));
    const auto hit = grid()->cardAt(at);
    return hit ? cardInterface(grid()->cardIndex(*hit)) : nullptr;
}

QAccessibleInterface* CardGridAccessible::cardInterface(const QModelIndex& card) const {
    if (!card.isValid()) return nullptr;
    const QString path = pathOf(card);
    if (const auto it = cards_.constFind(path); it != cards_.cend()) {
        auto* known = static_cast<CardAccessible*>(QAccessible::accessibleInterface(*it));
        // The path alone is not enough. After a model reset the same photo has a new index while
        // the remembered interface holds a dead one, so that interface is deleted and replaced.
        if (known && known->isValid() && known->card() == card) return known;
        QAccessible::deleteAccessibleInterface(*it);
        cards_.erase(it);
    }
    auto* made = new CardAccessible(grid(), card);
    cards_.insert(path, QAccessible::registerAccessibleInterface(made));
    return made;
}

// Cards that left the view are let go: the interfaces stay bounded by what is on screen.
void CardGridAccessible::dropHidden() {
    if (cards_.isEmpty()) return;
    // Collecting the visible paths first leaves one hash lookup for each remembered card.
    QSet<QString> shown;
    for (const QModelIndex& card : grid()->visibleCards()) shown.insert(pathOf(card));
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (shown.contains(it.key())) {
            ++it;
            continue;
        }
        QAccessible::deleteAccessibleInterface(*it);
        it = cards_.erase(it);
    }
}

}  // namespace kerravine
