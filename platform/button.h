#pragma once

#include <QPointer>
#include <QPushButton>
#include <functional>

#include "platform/component.h"

class QWidget;

// A click handler: the object that sent the event, usually the button.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A push button on a form. A mouse click, Space, or Return and Enter while
// it has the focus call OnClick with the button as Sender. Whatever the
// handler throws is caught at the click and shown in the error box (see
// CallEventHandler); it never reaches Qt's event dispatch.
class TButton : public TComponent {
 public:
  TButton(TComponent* Owner, QWidget* parent);
  ~TButton() override;

  // Calls OnClick as a click does.
  void Click();

  TNotifyEvent OnClick;
  int TabOrder = 0;

  QPushButton* Widget() const { return widget_; }

 private:
  QPointer<QPushButton> widget_;
};
