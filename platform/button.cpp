/*
 * Wraps a Qt push button so that its clicked signal, whether raised by mouse or keyboard, ends in
 * one guarded call of OnClick.
 */
#include "platform/button.h"

#include <QKeyEvent>
#include <QPushButton>

#include "platform/application.h"

namespace {

// Return and Enter press the focused button, as Space does.
class PushButton : public QPushButton {
 public:
  explicit PushButton(QWidget* parent) : QPushButton(parent) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
      click();
      return;
    }
    QPushButton::keyPressEvent(event);
  }
};

}  // namespace

TButton::TButton(TComponent* Owner, QWidget* parent)
    : TComponent(Owner), widget_(new PushButton(parent)) {
  widget_->setAutoDefault(false);
  QObject::connect(widget_, &QPushButton::clicked, [this] { Click(); });
}

// The parent window may have deleted the widget already; the QPointer is then null and the delete
// does nothing.
TButton::~TButton() { delete widget_; }

void TButton::Click() {
  if (OnClick) CallEventHandler([this] { OnClick(this); });
}
